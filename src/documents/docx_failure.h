#pragma once
#include <stdexcept>
#include <string>
namespace vexlin::docx {
/// Every refusal of the reader and the writer: a short English reason, no file name.
[[noreturn]] inline void fail(const std::string& reason)
{
    throw std::runtime_error(reason);
}
}  // namespace vexlin::docx
