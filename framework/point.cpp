/*
 * Writes one Point into a property tree as a point element with one attribute per field. Numbers
 * and flags go through oxa::valueText, text goes in unchanged, and getCommand and setCommand are
 * not written.
 */
#include "framework/point.h"

#include "framework/value_text.h"

void Point::write(boost::property_tree::ptree& document) const {
    boost::property_tree::ptree element;
    // add (not put) keeps the attributes in this order.
    element.add("<xmlattr>.id", oxa::valueText(id));
    element.add("<xmlattr>.name", name);
    element.add("<xmlattr>.caption", caption);
    element.add("<xmlattr>.default", oxa::valueText(defaultValue));
    element.add("<xmlattr>.unit", unit);
    element.add("<xmlattr>.type", type);
    element.add("<xmlattr>.readonly", oxa::valueText(readonly));
#if OXA_VISIBLE_POINTS
    element.add("<xmlattr>.visible", oxa::valueText(visible));
#endif
    // add_child appends, so each call adds one more point element after those already in the
    // document.
    document.add_child("oxautomation.device.points.point", element);
}
