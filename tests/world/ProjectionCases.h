#pragma once
// Waypoints seen from a drone 100 m above home, camera along the heading, level, 640 x 480 pixels with a
// vertical field of view of 2 atan(0.5), so a focal length of 480 pixels: 1 km straight ahead, ahead-right
// and above, east below the horizon, and north-west-ish seen from a heading of 300°. Printed by
// tests/data/world/projection.sh; the pixels come from GeographicLib's CartConvert local coordinates (east,
// north, up) of the waypoints, not from our code. Degrees and metres, headings from north towards east;
// pixels are continuous, 0 at the left and top edges.

struct TProjectionCase {
    double Heading, Longitude, Latitude, Altitude, PixelX, PixelY;
};

inline constexpr double ProjectionHomeLongitude = 8, ProjectionHomeLatitude = 47, ProjectionHomeAltitude = 500;
inline constexpr double ProjectionDroneLongitude = 8, ProjectionDroneLatitude = 47, ProjectionDroneAltitude = 600;
inline constexpr int ProjectionPictureWidth = 640, ProjectionPictureHeight = 480;
inline constexpr double ProjectionVerticalFieldOfView = 0.9272952180016122;   // 2 atan(0.5), radians

inline constexpr TProjectionCase ProjectionCases[] = {
    {0, 8.00000000000000, 47.00899431002842, 600.078490184, 320.000000000, 240.000000000},
    {0, 8.00131477520198, 47.00359768995320, 650.013340778, 440.000000000, 180.000000001},
    {90, 8.01314717785044, 46.99999924528603, 500.078246197, 320.000000000, 288.000000001},
    {300, 7.99474079448214, 47.00449701486896, 630.032141594, 507.532178567, 215.855542159},
};
