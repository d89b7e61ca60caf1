/*
 * Writes a configuration item as one element: its value as the text, and its name, caption, type
 * and unit as attributes.
 */
#include "framework/config_item.h"

// The base item appends nothing; only items that override write appear in the document.
void ConfigItem::write(boost::property_tree::ptree&) const {}

void ConfigItem::writeElement(boost::property_tree::ptree& document, const std::string& valueText) const {
    boost::property_tree::ptree element(valueText);
    element.add("<xmlattr>.name", name);
    element.add("<xmlattr>.caption", caption);
    element.add("<xmlattr>.type", type);
    element.add("<xmlattr>.unit", unit);
    document.add_child("oxautomation.device.configuration.item", element);
}
