// The test compound-file writer, for the MSI database tests here.
#pragma once

#include "support/cfb_writer.h"
