#include "Velt.Sensor.Device.h"
