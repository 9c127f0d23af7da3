#pragma once
#include "GenericPlatform/GenericPlatformProcess.h"
