// The declarative binding layer. A flat function is a small struct that names its Python name,
// method-table flag, docstring and SDK operation; the templates here unpack the arguments,
// convert them by the parameter types of the operation, call the SDK without the interpreter
// lock, check for a director error, and build the result. See README.md in this folder.
//
// The layer is split by concern:
//   BindBase.h      type slots, error-text helpers, result builders, marker types
//   BindValues.h    converters of numbers, booleans and strings
//   BindPointers.h  converters of pointers, references, out-values and markers
//   BindCall.h      result policies, declaration bases, the call machinery
//   BindTable.h     overload dispatchers and method tables
#pragma once

#include "runtime/BindTable.h"
