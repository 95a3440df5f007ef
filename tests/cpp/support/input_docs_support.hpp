// The writer of input documents lives with the test support library, where
// the fuzz targets reach it too.
#pragma once

#include "input_document_writer.hpp"
