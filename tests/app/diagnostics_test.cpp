/*
 * Tests the diagnostics text: a heading with version, system and log path, followed by the end of
 * the log. Logs made by numbered carry their line numbers, so the place of the cut can be read off
 * the result.
 */
#include "app/diagnostics.h"

#include <gtest/gtest.h>

#include "app/build_values.h"
#include "platform/os_description.h"

namespace tarnsight {
namespace {

std::string numbered(int count, const char* end) {
  std::string s;
  for (int i = 1; i <= count; ++i) s += "line " + std::to_string(i) + end;
  return s;
}

TEST(Diagnostics, TextShapeAndLogTail) {
  const std::string text = diagnostics_text(
      numbered(250, "\n"), "Debian GNU/Linux 12 (bookworm) (kernel 6.1.0)", "/l/tarnsight.log");
  const BuildValues& b = build_values();
  const std::string head = "Tarnsight 1.0.0 (commit " + b.commit + ", built " + b.date +
                           ")\nOS: Debian GNU/Linux 12 (bookworm) (kernel 6.1.0) x86_64\n"
                           "Log: /l/tarnsight.log\n\nThe log lists file paths you opened. Read it "
                           "before sending.\n\n--- last 200 log lines ---\n";
  // Asserted because the next line cuts at this length, and substr throws when the text is
  // shorter.
  ASSERT_EQ(text.substr(0, head.size()), head);
  const std::string tail = text.substr(head.size());
  // Of 250 lines the last 200 remain, 51 to 250, without the final line break.
  EXPECT_TRUE(tail.starts_with("line 51\n"));
  EXPECT_TRUE(tail.ends_with("\nline 250"));

  EXPECT_EQ(log_tail(numbered(250, "\r\n")), log_tail(numbered(250, "\n")));
  EXPECT_EQ(log_tail(""), "(empty)");
  // One byte that is not valid UTF-8 makes the whole log count as empty, good lines included.
  EXPECT_EQ(log_tail("a\n\xFF\n"), "(empty)");
  EXPECT_EQ(log_tail("a\nb"), "a\nb");
  EXPECT_EQ(log_tail("a\n\nb\n"), "a\n\nb");
  EXPECT_TRUE(diagnostics_text("", "linux", "/x").ends_with("--- last 200 log lines ---\n(empty)"));
}

TEST(Diagnostics, OsReleaseNames) {
  EXPECT_EQ(
      platform::os_release_pretty_name("NAME=x\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\n"),
      "Debian GNU/Linux 12 (bookworm)");
  // Inside single quotes backslashes stay as they are; inside double quotes they escape " and $,
  // as in a shell.
  EXPECT_EQ(platform::os_release_pretty_name("PRETTY_NAME='A \\\"b\\\"'"), "A \\\"b\\\"");
  EXPECT_EQ(platform::os_release_pretty_name("PRETTY_NAME=\"A \\\"b\\\" \\$c\""), "A \"b\" $c");
  EXPECT_EQ(platform::os_release_pretty_name("NAME=x\n"), std::nullopt);
  const std::string os = platform::os_description();
  // The text depends on the machine, so only its shape is checked.
  EXPECT_NE(os.find(" (kernel "), std::string::npos) << os;
}

}  // namespace
}  // namespace tarnsight
