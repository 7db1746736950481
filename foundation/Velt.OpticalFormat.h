#pragma once
// The size class of a camera's image sensor, as recordings keep it and the camera's lens model reads it.

#include <cstdint>

enum TOpticalFormat : std::uint8_t {
    ofUnknown, of1_6, of1_4, of1_36, of1_32, of1_3, of1_27, of1_25, of1_23, of1_2, of1_18, of2_3, of1_1, of4_3
};
