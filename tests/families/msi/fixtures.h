// The MSI fixture paths, for the MSI tests here.
#pragma once

#include "support/msi_fixtures.h"
