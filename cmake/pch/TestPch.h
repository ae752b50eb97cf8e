// Precompiled for every test program: the standard set, GoogleTest and
// GoogleMock, and nlohmann/json.
#pragma once

#include "cmake/pch/StdPch.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
