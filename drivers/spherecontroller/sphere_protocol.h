#pragma once
// How the sphere controller talks: one ASCII byte per request; only state
// requests are answered, with one byte.
//
//   relay 1 (point 0): "2" asks its state, "1" switches it on, "0" off
//   relay 2 (point 1): "5" asks its state, "4" switches it on, "3" off
//   answer: "1" is on, any other byte off
namespace sphere {

// The byte that asks for the state of point `pointId`'s relay; false for an
// id that is no relay.
bool stateRequest(int pointId, unsigned char& request);

// The byte that switches point `pointId`'s relay: on when value > 0, off
// otherwise (NaN included); false for an id that is no relay.
bool switchRequest(int pointId, double value, unsigned char& request);

// A state answer: "1" is on.
bool isOn(unsigned char answer);

}  // namespace sphere
