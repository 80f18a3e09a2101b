// Direct3D 11 vertex input-element description, on its own so that code which only describes
// vertex layouts need not pull in the whole device interface; d3d11.h includes this file.
#pragma once

#include <windows.h>

#include "dxgiformat.h"

typedef enum D3D11_INPUT_CLASSIFICATION {
  D3D11_INPUT_PER_VERTEX_DATA = 0,
  D3D11_INPUT_PER_INSTANCE_DATA = 1
} D3D11_INPUT_CLASSIFICATION;

typedef struct D3D11_INPUT_ELEMENT_DESC {
  LPCSTR SemanticName;
  UINT SemanticIndex;
  DXGI_FORMAT Format;
  UINT InputSlot;
  UINT AlignedByteOffset;
  D3D11_INPUT_CLASSIFICATION InputSlotClass;
  UINT InstanceDataStepRate;
} D3D11_INPUT_ELEMENT_DESC;

// Arrays of these are handed to input-layout creation as they are; the layout is the platform's.
static_assert(sizeof(D3D11_INPUT_ELEMENT_DESC) == 32, "D3D11_INPUT_ELEMENT_DESC is 32 bytes");
