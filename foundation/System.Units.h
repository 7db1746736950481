#pragma once
// The texts that show a distance, a duration and a data size with an automatically chosen unit.
// The unit words ("Jr" for days, "Ko", "Mo", "Go", "To") are what the pilot sees.

#include "System.Format.h"

#include <cstdint>
#include <string>

// "12Km", "1.5Km", "9.5m", "5.0cm"...; empty below 1 mm, for zero, negative and non-finite values.
std::string FormatDistance(float Metres, const TFormatSettings& Settings = TFormatSettings::Default());

// "1 Jr", "2 Hr", "5 Min", "59 Sec", "999 mSec": the largest whole unit.
std::string FormatDuration(std::int64_t Milliseconds);

// "1 To", "3 Go", "1 Mo", "2 Ko", "1023 byte(s)": the largest whole unit.
std::string FormatSize(std::int64_t Bytes);
