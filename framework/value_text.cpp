/*
 * Formats doubles as text using the build profile's number of significant digits, in a locale the
 * profile chooses: the classic locale when visiblePoints is set, otherwise the global locale.
 */
#include "framework/value_text.h"

#include <sstream>

#include "framework/profile.h"

namespace oxa {

std::locale conversionLocale() {
    return oxa::profile::visiblePoints ? std::locale::classic() : std::locale();
}

std::string doubleText(double value) {
    std::ostringstream out;
    out.imbue(conversionLocale());
    out.precision(oxa::profile::doubleDigits);
    out << value;
    return out.str();
}

}  // namespace oxa
