/*
 * Turns the constant row tables into driver entries. Each PointRow becomes a Point handed to
 * addPoint, and each ItemRow becomes a configuration item whose value type is chosen by the kind
 * of its default.
 */
#include <string>

#include "framework/oxautomation_driver.h"

void OXAutomationDriver::addPoints(const PointRow* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const PointRow& row = rows[i];
        Point point;
        point.setName(row.name)
            .setCaption(row.caption)
            .setType(row.type)
            .setUnit(row.unit)
            .setGetCommand(row.getCommand)
            .setSetCommand(row.setCommand);
        point.defaultValue = row.defaultValue;
        point.readonly = row.readonly;
#if OXA_VISIBLE_POINTS
        point.visible = row.visible;
#endif
        // Rows are added one call each, in table order, with true passed for every row.
        addPoint(point, true);
    }
}

void OXAutomationDriver::addConfigItems(const ItemRow* rows, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
        const ItemRow& row = rows[i];
        ConfigItem* item = nullptr;
        switch (row.defaultValue.kind()) {
            case ItemDefault::Kind::integer:
                // The default's kind picks the stored type. For example, a row default of 9600
                // makes an int item, while 9600.0 makes a double item.
                item = &addConfigItem<int>(row.defaultValue.integer());
                break;
            case ItemDefault::Kind::real:
                item = &addConfigItem<double>(row.defaultValue.real());
                break;
            case ItemDefault::Kind::boolean:
                item = &addConfigItem<bool>(row.defaultValue.boolean());
                break;
            case ItemDefault::Kind::text:
                item = &addConfigItem<std::string>(row.defaultValue.text());
                break;
        }
        // The type text is set separately from the value type, so the document's type attribute
        // can differ from the C++ type.
        item->setName(row.name).setCaption(row.caption).setType(row.type).setUnit(row.unit);
    }
}
