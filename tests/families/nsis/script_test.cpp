/*
 * Checks how decoded NSIS instructions are turned back into script text, from single tokens to the
 * full listing. The first tests cover quoting, jump targets and one rendered line per instruction
 * form; the later ones build a program model from a ScriptBuilder header and compare the listing,
 * including its cut-off. Jump and call parameters hold the entry index plus one, so the expected
 * labels are one lower than the numbers in the script.
 */
#include "families/nsis/script.h"

#include <gtest/gtest.h>

#include "families/nsis/program.h"
#include "script_builder.h"

namespace tarnsight::nsis {
namespace {

using namespace nsis_test;

TEST(NsisScriptText, QuotesAndJumpLabels) {
  // The quote sign is chosen by what the text contains: double quotes by default, single quotes if
  // the text has double ones, backticks if it has both. With all three present, backticks are used
  // and the text is left as it is.
  const std::pair<std::string, std::string> quotes[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"say \"hi\"", "'say \"hi\"'"},
      {"it's \"x\"", "`it's \"x\"`"},
      {"`all' three\"", "``all' three\"`"},
  };
  for (const auto& [text, want] : quotes) EXPECT_EQ(quote_for_script(text), want) << text;

  // Targets count from one: 58 is entry 57, which has a name, while 59 is entry 58 and falls back
  // to "@58". Zero means no jump. Negative values name a variable as -(n + 1), so -3 is $2 and -22
  // is variable 21, $INSTDIR.
  const std::map<uint64_t, std::string> names = {{57, "label_57"}};
  EXPECT_EQ(jump_label_text(names, 0), "0");
  EXPECT_EQ(jump_label_text(names, 58), "label_57");
  EXPECT_EQ(jump_label_text(names, 59), "@58");
  EXPECT_EQ(jump_label_text(names, -3), "$2");
  EXPECT_EQ(jump_label_text(names, -22), "$INSTDIR");
}

TEST(NsisScriptText, RenderedInstructions) {
  ScriptBuilder b;
  const int32_t hklm = int32_t(0x80000002u), hkcu = int32_t(0x80000001u);
  struct Case {
    uint64_t entry;
    std::string want;
  };
  std::vector<Case> cases;
  // Adds the instruction and records its expected text. Rendering waits until the end, because the
  // header can only be built once all strings are in the table.
  auto add = [&](uint32_t op, std::array<int32_t, 6> p, std::string want) {
    cases.push_back({b.add(op, p), std::move(want)});
  };
  const int32_t sure = b.str("Sure?"), x = b.str("x"), key = b.str("Software\\K");
  add(ops::Goto, {0}, "Nop");
  add(ops::Goto, {58}, "Goto label_57");
  add(ops::Goto, {60}, "Goto @59");
  add(ops::Call, {0}, "Call 0");
  add(ops::Call, {-3}, "Call $2");
  add(ops::Call, {58}, "Call label_57");
  // A call target without a name becomes func_ plus its entry index, whereas the named entry 57
  // above keeps its label.
  add(ops::Call, {100}, "Call func_99");
  // The third parameter packs two button ids: the low 16 bits (7, IDNO) go with the jump in the
  // fourth parameter, the high bits (6, IDYES) with the fifth.
  add(ops::MessageBox, {0x24, sure, 7 | 6 << 16, 58, 0},
      "MessageBox 0x24 \"Sure?\" IDNO label_57 IDYES 0");
  // The bits from 21 up hold the answer for silent mode: 1 is IDOK. They are taken out of the
  // printed box type, which stays 0x24.
  add(ops::MessageBox, {0x24 | 1 << 21, sure, 7 | 6 << 16, 58, 0},
      "MessageBox 0x24 \"Sure?\" /SD IDOK IDNO label_57 IDYES 0");
  // 0x1000000 is 8 << 21. Neither 8 nor 9 has a button name here, so both are printed as "ID?".
  add(ops::MessageBox, {0x1000024, sure, 9, 0}, "MessageBox 0x24 \"Sure?\" /SD ID? ID? 0");
  add(ops::SetFlag, {12, b.str("256")}, "SetRegView 64");
  // Only known values get a friendly form; another one is printed as stored.
  add(ops::SetFlag, {12, b.str("1024")}, "SetRegView 1024");
  add(ops::SetFlag, {1, b.str("1")}, "SetShellVarContext all");
  add(ops::SetFlag, {2, 0}, "ClearErrors");
  add(ops::SetFlag, {4, b.str("0")}, "SetRebootFlag false");
  add(ops::SetFlag, {99, x}, "SetFlag #99 x");
  add(ops::IfFlag, {0, 58, 2}, "IfErrors 0 label_57");
  // One opcode covers three commands, and the name of the exported function decides which is
  // printed. Other names than the two registration functions give CallInstDLL.
  add(ops::RegDLL, {b.str(kInstDir + "\\a.dll"), b.str("DllUnregisterServer")},
      "UnRegDLL \"$INSTDIR\\a.dll\"");
  add(ops::RegDLL, {b.str(kInstDir + "\\a.dll"), b.str("DllRegisterServer")},
      "RegDLL \"$INSTDIR\\a.dll\"");
  add(ops::RegDLL, {b.str(kPluginsDir + "\\t.dll"), b.str("Install")},
      "CallInstDLL \"$PLUGINSDIR\\t.dll\" \"Install\"");
  add(68, {0, x}, "FileWrite $0 \"x\"");
  add(ops::RMDir, {x, 1}, "RMDir \"x\"");
  // The value 3 is 1 with the bit 2 added, and that bit stands for /r.
  add(ops::RMDir, {x, 3}, "RMDir /r \"x\"");
  add(ops::RMDir, {x, 5}, "RMDir \"x\"");
  add(ops::Delete, {x, 4}, "Delete /REBOOTOK \"x\"");
  // The last two parameters select the command together: 3 with 7 is multi-string, 3 with 3
  // binary, 1 with 2 expandable and 1 with 1 a plain string.
  add(ops::WriteReg, {hklm, key, x, x, 3, 7}, "WriteRegMultiStr HKLM \"Software\\K\" \"x\" \"x\"");
  add(ops::WriteReg, {hklm, key, x, x, 1, 2}, "WriteRegExpandStr HKLM \"Software\\K\" \"x\" \"x\"");
  add(ops::WriteReg, {hklm, key, x, x, 1, 1}, "WriteRegStr HKLM \"Software\\K\" \"x\" \"x\"");
  add(ops::WriteReg, {hklm, key, x, x, 3, 3}, "WriteRegBin HKLM \"Software\\K\" \"x\" \"x\"");
  add(ops::WriteReg, {0, key, x, x, 4}, "WriteRegDWORD SHCTX \"Software\\K\" \"x\" \"x\"");
  // A zero in the fifth parameter deletes the value, a non-zero one the whole key; 3 adds
  // /ifempty. The root comes second here, but first in WriteReg.
  add(ops::DeleteReg, {0, hkcu, key, x, 0}, "DeleteRegValue HKCU \"Software\\K\" \"x\"");
  add(ops::DeleteReg, {0, hkcu, key, 0, 3}, "DeleteRegKey /ifempty HKCU \"Software\\K\"");
  add(ops::DeleteReg, {0, 7, key, 0, 1}, "DeleteRegKey HK? \"Software\\K\"");
  add(ops::File, {0, b.str("a.txt"), 5}, "File \"a.txt\"  ; data @5");
  add(ops::Push, {b.str("say \"hi\"")}, "Push 'say \"hi\"'");
  // Push, Pop and Exch share an opcode: a 1 in the second parameter makes it Pop, a non-zero third
  // one makes it Exch.
  add(ops::Push, {3, 1}, "Pop $3");
  add(ops::Push, {0, 0, 2}, "Exch 2");
  // Offset 100000 (0x186A0) lies beyond the string table and is printed as a marker. A negative
  // offset means a language string, -1 being number 0.
  add(ops::StrCpy, {21, x, 100000, -1}, "StrCpy $INSTDIR \"x\" <bad string 0x186A0> $(LSTR_0)");
  add(ops::CreateDirectory, {x, 1}, "SetOutPath \"x\"");
  add(ops::Exec, {x, 0, 1}, "ExecWait \"x\"");
  // The opcodes of these two entries are placeholders. They are overwritten in the parsed header
  // below, so the renderer is tested on opcode values regardless of how raw numbers are mapped.
  const uint64_t font = b.add(42, {1, 2, 3, 4, 5, 6});
  const uint64_t unknown = b.add(0, {1, -2});
  NsisHeader h = b.header();
  h.entries[font].opcode = 101;
  h.entries[unknown].opcode = kNoOpcode;
  h.entries[unknown].raw_opcode = 200;
  cases.push_back({font, "GetFontName [1, 2, 3, 4, 5, 6]"});
  cases.push_back({unknown, "; unknown opcode 200 [1, -2, 0, 0, 0, 0]"});
  const std::map<uint64_t, std::string> names = {{57, "label_57"}};
  for (const Case& c : cases) EXPECT_EQ(render_instruction(h, c.entry, names), c.want);
}

TEST(NsisScriptListing, SectionsFunctionsAndLabels) {
  ScriptBuilder b;
  b.add(ops::DetailPrint, {b.str("a\tb")});  // 0: sections A and B start here
  // Target 4 is entry 3, and the call to 6 below is entry 5. These two references create label_3
  // and func_5 in the listing.
  b.add(ops::IfFlag, {0, 4, 2});             // 1
  b.add(ops::Call, {6});                     // 2
  b.add(ops::Return);                        // 3: a label
  // Follows a Return and is no jump target, so it is listed as unreached and outside the section.
  b.add(ops::Return);                        // 4: unreached
  b.add(ops::Return);                        // 5: func_5
  b.section("A", 0, 0, 4);
  // Starts at the same entry as A. The listing prints a single Section heading for that entry, the
  // one of B.
  b.section("B", 17, 0, 4);
  const ProgramModel m = build_program_model(b.header(), false);
  const std::string want =
      "; NSIS script decoded by Tarnsight from 6 entries. Labels and function names are "
      "generated; variables\n; declared with Var appear as $_N_ (their names are not stored in "
      "the installer).\n\n"
      "Section \"B\"  ; #1, required\n"
      "      0  DetailPrint \"a b\"\n"
      "      1  IfErrors 0 label_3\n"
      "      2  Call func_5\n"
      "  label_3:\n"
      "      3  Return\n"
      "SectionEnd\n\n"
      "      4  ; (unreached) Return\n"
      "\nFunction func_5\n"
      "      5  Return\n";
  EXPECT_EQ(write_script_listing(m), want);
}

TEST(NsisScriptListing, StopsAfterFortyThousandLines) {
  ScriptBuilder b;
  const int32_t x = b.str("x");
  // One entry more than the limit. The entries are assigned in bulk, all pointing to the same
  // string.
  b.entries.assign(40001, Entry{ops::DetailPrint, {x}});
  b.section("All", 1, 0, 40001);
  const ProgramModel m = build_program_model(b.header(), false);
  const std::string listing = write_script_listing(m);
  // Entry 39999 is the 40000th instruction, so the opening comment and the Section line do not
  // count towards the limit.
  EXPECT_NE(listing.find("\n  39999  DetailPrint \"x\"\n"), std::string::npos);
  EXPECT_EQ(listing.find("  40000  "), std::string::npos);
  const std::string tail =
      "\n; \u2026 listing truncated at 40000 lines (40001 entries total)\nSectionEnd\n";
  // Without this check the subtraction below could wrap around for a short listing.
  ASSERT_GE(listing.size(), tail.size());
  EXPECT_EQ(listing.substr(listing.size() - tail.size()), tail);
}

}  // namespace
}  // namespace tarnsight::nsis
