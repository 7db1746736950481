#pragma once
// The resources built into this program: the effects of shaders/, the models of models/.

#include "Platform.Resources.h"

const TResourceModule& ProgramResources();
