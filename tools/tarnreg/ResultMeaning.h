// Words for the results that the tool can meet, so that no message is a bare number.
#pragma once

#include <string>

#include "platform/system.h"

// "0x80070005: Access is denied": the result in hex with what it means.
std::string DescribeResult(HRESULT result);
