// The image-based bokeh blur's decoded rows: where a draw's source (and mask) are laid out as rows
// the kernel can read itself, each thread decodes the rows its quads need to floats once per draw
// and its taps read floats. On by default; turned off, the same quads convert the bytes of every
// tap again, with the same results. The switch exists for the tests and benchmarks that hold the
// two against each other; it applies to draws that start after it is set.
#pragma once

#include <cstdint>

namespace texutil {

void SetBokehDecodedRows(bool enabled);
bool BokehDecodedRows();
// Shares of draws (on any thread) whose quads read decoded rows, since the process started.
uint64_t BokehDecodedRuns();

// The decoded rows' tap loop in its AVX-512 form (the same operations with twice the vector
// registers) where the processor has it. On by default; turned off, the AVX2 form serves every
// processor, with the same results. For the tests and benchmarks that hold the two against each
// other; it applies to draws that start after it is set. BokehAvx512Runs counts the shares of
// draws (on any thread) whose quads the AVX-512 form summed, since the process started.
void SetBokehAvx512(bool enabled);
bool BokehAvx512();
uint64_t BokehAvx512Runs();

// The span form's row form (a span's pixels as two rows of up to sixteen lanes, the source's rows
// decoded a channel at a time) where the AVX-512 form runs. On by default; turned off, the quad
// loops serve the same spans with the same results. For the tests and benchmarks that hold the two
// against each other; it applies to draws that start after it is set. BokehRowFormQuads counts the
// quads it summed (on any thread) since the process started.
void SetBokehRowForm(bool enabled);
bool BokehRowForm();
uint64_t BokehRowFormQuads();

// The row form for quads whose taps leave the source (where its sampler clamps or mirrors, and a
// mask of its own, of the source's size, clamps): the texels past the edges laid out as the
// samplers read them. On by default; turned off, the quad loops serve those quads with the same
// results. For the tests and benchmarks that hold the two against each other; it applies to draws
// that start after it is set. BokehRowEdgeQuads counts those quads the row form summed (on any
// thread, a part of BokehRowFormQuads) since the process started.
void SetBokehRowEdges(bool enabled);
bool BokehRowEdges();
uint64_t BokehRowEdgeQuads();

}  // namespace texutil
