// containers: every container in one include.
#pragma once

#include "containers/array.h"
#include "containers/array_list.h"
