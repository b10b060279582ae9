// fmt's functions that its headers declare but do not define, compiled into
// every program of the project (through tarnsight_deps) in place of Debian's
// shared libfmt: fmt/format-inl.h holds their definitions, and the templates
// that fmt/format.h declares extern are instantiated here.
#include <fmt/format-inl.h>

FMT_BEGIN_NAMESPACE
namespace detail {

template auto thousands_sep_impl<char>(locale_ref) -> thousands_sep_result<char>;
template auto thousands_sep_impl<wchar_t>(locale_ref) -> thousands_sep_result<wchar_t>;
template auto decimal_point_impl(locale_ref) -> char;
template auto decimal_point_impl(locale_ref) -> wchar_t;

}  // namespace detail
FMT_END_NAMESPACE
