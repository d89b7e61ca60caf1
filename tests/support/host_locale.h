#pragma once
// Host locales in tests: a host program may switch the C locale to one whose
// decimal separator is a comma, and nothing a plug-in reads or writes may
// change with it.
#include <string>

namespace oxtest {

// Makes a comma-decimal locale (German) the process's C locale (LC_ALL) and
// returns its name; empty when none is installed and none could be compiled
// (localedef with the system's locale sources, into a private folder named
// by LOCPATH). Call it before the test starts threads.
std::string useCommaDecimalLocale();

}  // namespace oxtest
