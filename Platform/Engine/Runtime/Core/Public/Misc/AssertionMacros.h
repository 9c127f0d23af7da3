/*
 * check, verify and checkNoEntry call Fail, which never returns, when their expression is false;
 * ensure calls Ensure instead and yields its result. checkf and ensureMsgf drop their message
 * arguments.
 */
#pragma once

#include "HAL/Platform.h"

namespace AssertionStandIn
{
[[noreturn]] void Fail(const char* Expression, const char* File, int Line);
bool Ensure(const char* Expression, const char* File, int Line);
} // namespace AssertionStandIn

#define check(expr) ((expr) ? (void)0 : AssertionStandIn::Fail(#expr, __FILE__, __LINE__))
#define checkf(expr, ...) check(expr)
#define verify(expr) check(expr)
#define checkNoEntry() AssertionStandIn::Fail("unreachable", __FILE__, __LINE__)
#define ensure(expr) ((expr) || AssertionStandIn::Ensure(#expr, __FILE__, __LINE__))
#define ensureMsgf(expr, ...) ensure(expr)
