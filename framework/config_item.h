#pragma once
#include <boost/property_tree/ptree.hpp>
#include <string>

#include "framework/value_text.h"

// A configuration item: a named, typed setting written into the configuration
// document and read back from it.
class ConfigItem {
public:
    std::string name = "unnamed";
    std::string caption = "unnamed";
    std::string type = "void";
    std::string unit;

    // Items are owned by the driver and freed with it.
    virtual ~ConfigItem() = default;
    // Appends the item as oxautomation.device.configuration.item.
    virtual void write(boost::property_tree::ptree& document) const;
    // Sets the value from an element's text; throws ptree_bad_data when the
    // text does not convert.
    virtual void read(const boost::property_tree::ptree& element) = 0;

    ConfigItem& setName(const std::string& text) {
        name = text;
        return *this;
    }
    ConfigItem& setCaption(const std::string& text) {
        caption = text;
        return *this;
    }
    ConfigItem& setType(const std::string& text) {
        type = text;
        return *this;
    }
    ConfigItem& setUnit(const std::string& text) {
        unit = text;
        return *this;
    }

protected:
    void writeElement(boost::property_tree::ptree& document, const std::string& valueText) const;
};

template <class T>
class BaseConfigItem : public ConfigItem {
public:
    T value;

    explicit BaseConfigItem(T initial) : value(std::move(initial)) {}

    void write(boost::property_tree::ptree& document) const override { writeElement(document, oxa::valueText(value)); }
    void read(const boost::property_tree::ptree& element) override { value = oxa::readValue<T>(element); }

    BaseConfigItem& setName(const std::string& text) {
        name = text;
        return *this;
    }
    BaseConfigItem& setCaption(const std::string& text) {
        caption = text;
        return *this;
    }
    BaseConfigItem& setType(const std::string& text) {
        type = text;
        return *this;
    }
    BaseConfigItem& setUnit(const std::string& text) {
        unit = text;
        return *this;
    }
};
