#pragma once
// The resources built into this program: the effects of shaders/, the models of models/, the gauge pictures
// of gauges/ (PNG, named as their files).

#include "Platform.Resources.h"

const TResourceModule& ProgramResources();
