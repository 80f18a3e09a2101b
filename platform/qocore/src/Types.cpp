/*
 * Defines the shared vector and matrix constants and turns an opcode into printable text through a
 * table generated from the command list.
 */
#include <iterator>

#include "qocore/Command.h"
#include "qocore/Types.h"

namespace Qo::Eva {

const EmVector EmMathConst::vZero = {0.0f, 0.0f, 0.0f, 0.0f};
const EmVector EmMathConst::vOne = {1.0f, 1.0f, 1.0f, 1.0f};
const EmVector EmMathConst::vW = {0.0f, 0.0f, 0.0f, 1.0f};
const EmVector EmMathConst::vX = {1.0f, 0.0f, 0.0f, 0.0f};
const EmVector EmMathConst::vY = {0.0f, 1.0f, 0.0f, 0.0f};
const EmVector EmMathConst::vZ = {0.0f, 0.0f, 1.0f, 0.0f};
const EmMatrix EmMathConst::mIdentity = {
    {{1.0f, 0.0f, 0.0f, 0.0f}, {0.0f, 1.0f, 0.0f, 0.0f}, {0.0f, 0.0f, 1.0f, 0.0f}, {0.0f, 0.0f, 0.0f, 1.0f}}};

const char* GetOpcodeName(Opcode opcode) {
  // The lookup is right only while the values of Opcode run from 0 in the order of
  // QO_COMMAND_LIST.
  static constexpr const char* kNames[] = {
#define QO_COMMAND_NAME(name, args) #name,
      QO_COMMAND_LIST(QO_COMMAND_NAME)
#undef QO_COMMAND_NAME
  };
  const auto index = static_cast<size_t>(opcode);
  return index < std::size(kNames) ? kNames[index] : "?";
}

}  // namespace Qo::Eva
