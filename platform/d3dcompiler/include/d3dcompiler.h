// The part of the program compiler library that the module uses: reflection of a program blob.
#pragma once

#include <windows.h>

#include "d3d11shader.h"

// Reflects a program blob. pInterface is IID_ID3D11ShaderReflection or the identity earlier
// libraries gave it (IID_ID3D11ShaderReflection_Earlier); the object comes with one reference.
// E_INVALIDARG for a null, short or malformed blob or a null out, E_NOINTERFACE for another id.
HRESULT D3DReflect(LPCVOID pSrcData, SIZE_T SrcDataSize, REFIID pInterface, void** ppReflector);
