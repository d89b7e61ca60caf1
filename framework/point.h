/*
 * Holds one point's fields with the defaults a point keeps when nothing sets them. The setters
 * return the point so that calls chain, and write puts the point into a property tree document.
 * The visible field exists only when the build profile sets OXA_VISIBLE_POINTS.
 */
#pragma once
#include <boost/property_tree/ptree.hpp>
#include <string>

#include "framework/profile.h"

// One row of a device's point table.
struct Point {
    // No setter covers id; it must be assigned directly, and write sends it as the id attribute.
    int id = 0;
    double defaultValue = 0.0;
    std::string name = "unnamed";
    std::string caption = "unnamed";
    std::string type = "void";
    std::string unit;
    // Kept on the point but not written to the document by write.
    std::string getCommand;
    std::string setCommand;
    // A point is writable only once this is set to false.
    bool readonly = true;
#if OXA_VISIBLE_POINTS
    bool visible = true;
#endif

    Point& setName(const std::string& text) {
        name = text;
        return *this;
    }
    Point& setCaption(const std::string& text) {
        caption = text;
        return *this;
    }
    Point& setType(const std::string& text) {
        type = text;
        return *this;
    }
    Point& setUnit(const std::string& text) {
        unit = text;
        return *this;
    }
    Point& setGetCommand(const std::string& text) {
        getCommand = text;
        return *this;
    }
    Point& setSetCommand(const std::string& text) {
        setCommand = text;
        return *this;
    }

    // Appends this point as oxautomation.device.points.point of the document.
    void write(boost::property_tree::ptree& document) const;
};
