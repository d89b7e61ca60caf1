/*
 * Turns a point id into the one request byte its relay understands and a state answer into on or
 * off.
 */
#include "drivers/spherecontroller/sphere_protocol.h"

namespace sphere {

bool stateRequest(int pointId, unsigned char& request) {
    switch (pointId) {
        case 0:
            request = '2';
            return true;
        case 1:
            request = '5';
            return true;
        default:
            return false;
    }
}

bool switchRequest(int pointId, double value, unsigned char& request) {
    // Any positive value is on, so 0.5 switches the relay on just as 1 does.
    const bool on = value > 0;
    switch (pointId) {
        case 0:
            request = on ? '1' : '0';
            return true;
        case 1:
            request = on ? '4' : '3';
            return true;
        default:
            return false;
    }
}

bool isOn(unsigned char answer) {
    return answer == '1';
}

}  // namespace sphere
