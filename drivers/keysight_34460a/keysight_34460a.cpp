/*
 * Builds the multimeter driver: it registers itself, then adds the table's points followed by the
 * storage triggers, then its one configuration item.
 */
#include "drivers/keysight_34460a/keysight_34460a.h"

#include "drivers/keysight_34460a/m34460a_table.h"

Keysight34460A::Keysight34460A()
    : VisaDevice(keysight_34460a::caption, keysight_34460a::version, multimeterDialect, false) {
    registerDriver(this);
    createPoints();
    createConfigItems();
}

void Keysight34460A::createPoints() {
    addPoints(keysight_34460a::points);
    // Added after the table rows so the triggers take the ids from 7 on.
    addStorageTriggers();
}

void Keysight34460A::createConfigItems() {
    addConfigItems(keysight_34460a::items);
}
