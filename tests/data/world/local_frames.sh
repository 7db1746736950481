#!/bin/sh
# Prints the rows of tests/world/LocalFrameCases.h from GeographicLib's CartConvert; run by hand.
set -e
for origin in "47 8 500" "-33.8688 151.2093 58"; do
    set -- $origin
    { printf '0 1000 0\n1000 0 0\n-7071.067811865 -7071.067811865 -300\n60000 80000 0\n' |
        CartConvert -r -l "$1" "$2" "$3" -p 9
      awk -v lat="$1" -v lon="$2" -v h="$3" \
        'BEGIN { printf "%s %s %d\n%.6f %.6f %d\n", lat, lon, h + 100, lat + 0.009, lon + 0.013, h + 50 }'
    } | while read -r lat lon h; do
        echo "$lat $lon $h $(echo "$lat $lon $h" | CartConvert -l "$1" "$2" "$3" -p 9)"
    done | awk -v lat0="$1" -v lon0="$2" -v h0="$3" '
        function m(x) { return sprintf("%.9f", x == 0 ? 0 : x) }
        { printf "    {%s, %s, %s, %s, %s, %s, %s, %s, %s},\n", lon0, lat0, h0, $2, $1, $3, m($4), m($5), m($6) }'
done
