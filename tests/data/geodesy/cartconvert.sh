#!/bin/sh
# Earth-centred coordinates of the geodesy test points, from GeographicLib's CartConvert (Debian package
# geographiclib-tools), an implementation independent of ours. Input: latitude, longitude (degrees),
# height (metres). The output was pasted into tests/foundation/GeodesyTest.cpp.
printf '45 5 100\n0 0 0\n90 0 0\n-33.8688 151.2093 58\n51.4779 -0.0015 45.5\n-89.99 -179.5 -30\n' | CartConvert -p 6
