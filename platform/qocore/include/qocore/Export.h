#pragma once

// The engine library's exported entry points.
#define QOCORE_API __attribute__((visibility("default")))
