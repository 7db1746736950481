#!/bin/sh
# Prints tests/world/ProjectionCases.h (waypoints in the camera picture, via CartConvert); run by hand.
set -e
home="47 8 500"; drone="47 8 600"
local_of() { echo "$1" | CartConvert -l $home -p 9; }
cat <<HEAD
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
HEAD
printf '0 0 1000 100\n0 100 400 150\n90 1000 0 0\n300 -400 500 130\n' | while read -r heading e n u; do
    waypoint=$(echo "$e $n $u" | CartConvert -r -l $home -p 9)
    echo "$heading $waypoint $(local_of "$waypoint") $(local_of "$drone")"
done | awk '{
    pi = atan2(0, -1); psi = $1 * pi / 180
    de = $5 - $8; dn = $6 - $9; du = $7 - $10
    forward = de * sin(psi) + dn * cos(psi); right = de * cos(psi) - dn * sin(psi)
    printf "    {%s, %s, %s, %s, %.9f, %.9f},\n", $1, $3, $2, $4, 320 + right / forward * 480, 240 - du / forward * 480
}'
echo "};"
