// halbase: the whole core class library in one include.
#pragma once

#include "halbase/object.h"
#include "halbase/exception.h"
#include "halbase/string8.h"
#include "halbase/wstring.h"
#include "halbase/date.h"
#include "halbase/crc32.h"
