#pragma once
// Which controls of the window each card right governs, by object name.
#include "auth/cardinfo.h"

#include <vector>

struct CARD_RIGHT_CONTROLS {
    int right;
    std::vector<const char*> controls;
};

// The rights table: the controls each right enables.
const std::vector<CARD_RIGHT_CONTROLS>& CardRightControls();

// Everything disabled while no card is in use (besides the rights' controls).
const std::vector<const char*>& CardlessDisabledControls();
