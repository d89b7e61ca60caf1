#pragma once
// A device's point table and configuration items as data: rows written once,
// in the order the host sees them, and turned into Points and ConfigItems by
// OXAutomationDriver::addPoints / addConfigItems. Defaults are typed values,
// so building the tables never parses text (and never depends on the locale
// of the program that loads the plug-in).
#include <cstddef>

// The compiled-in default of a configuration item; its kind is the item's
// value type: int, double, bool or text (std::string).
class ItemDefault {
public:
    enum class Kind { integer, real, boolean, text };

    constexpr ItemDefault(int value) : kind_(Kind::integer), integer_(value) {}
    constexpr ItemDefault(double value) : kind_(Kind::real), real_(value) {}
    constexpr ItemDefault(bool value) : kind_(Kind::boolean), boolean_(value) {}
    constexpr ItemDefault(const char* value) : kind_(Kind::text), text_(value) {}
    // Any other type (long, float, unsigned ...) would pick a kind by a
    // conversion nobody meant: say it exactly.
    template <class T>
    ItemDefault(T) = delete;

    constexpr Kind kind() const { return kind_; }
    constexpr int integer() const { return integer_; }
    constexpr double real() const { return real_; }
    constexpr bool boolean() const { return boolean_; }
    constexpr const char* text() const { return text_; }

private:
    Kind kind_;
    int integer_ = 0;
    double real_ = 0.0;
    bool boolean_ = false;
    const char* text_ = "";
};

// One configuration item: document attributes and the compiled-in default.
// `type` is the text the document shows; the value type is the default's.
struct ItemRow {
    const char* name;
    const char* caption;
    const char* type;
    const char* unit;
    ItemDefault defaultValue;
};

// One point. Ids are the row positions.
struct PointRow {
    const char* name;
    const char* caption;
    const char* type;
    const char* unit;
    const char* getCommand;  // the query that reads the point
    const char* setCommand;  // the command word that writes it
    bool readonly;
    double defaultValue;
    bool visible = true;  // written only by the profiles whose points carry it
};
