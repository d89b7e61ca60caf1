#pragma once
// How values are turned into document text and back, per build profile.
#include <boost/property_tree/ptree.hpp>
#include <locale>
#include <string>

namespace oxa {

// Writes doubles with the profile's number of significant digits (general
// format); other types as the property tree's own translator does.
std::string doubleText(double value);

// The locale of value conversions: the classic one in the profiles that fix
// it, else the program's global locale.
std::locale conversionLocale();

// Reads an element's text as T: optional white space around the number
// (bool: 1/0, then true/false). Throws ptree_bad_data when it does not convert.
template <class T>
T readValue(const boost::property_tree::ptree& element) {
    boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, T> translator(
        conversionLocale());
    return element.get_value<T>(translator);
}

template <>
inline std::string readValue<std::string>(const boost::property_tree::ptree& element) {
    return element.data();
}

template <class T>
std::string valueText(const T& value) {
    boost::property_tree::stream_translator<char, std::char_traits<char>, std::allocator<char>, T> translator(
        conversionLocale());
    return *translator.put_value(value);
}

template <>
inline std::string valueText<double>(const double& value) {
    return doubleText(value);
}

template <>
inline std::string valueText<std::string>(const std::string& value) {
    return value;
}

}  // namespace oxa
