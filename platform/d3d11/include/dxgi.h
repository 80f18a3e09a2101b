// DXGI: formats, sample descriptions and the result codes (winerror.h) the device returns.
#pragma once

#include <windows.h>

#include "dxgicommon.h"
#include "dxgiformat.h"
#include "unknwn.h"
