/*
 * Log categories and the UE_LOG macro: each category object holds a runtime verbosity, and a
 * message is formatted and sent to FMsg::LogfImpl only when its level passes that category's
 * check. A header declares a category with DECLARE_LOG_CATEGORY_EXTERN and one source file defines
 * it with DEFINE_LOG_CATEGORY, or a single file uses DEFINE_LOG_CATEGORY_STATIC on its own.
 */
#pragma once

#include "Logging/LogVerbosity.h"
#include "Misc/OutputDevice.h"
#include "UObject/NameTypes.h"

struct FLogCategoryBase
{
    FLogCategoryBase(const TCHAR* Name, ELogVerbosity::Type DefaultVerbosity, ELogVerbosity::Type CompileTimeVerbosity);
    /* Only the low four bits count, and a level is dropped when it is more verbose than the
       category's; with Verbosity_ at Warning (3), Error (2) passes and Log (5) is suppressed. */
    bool IsSuppressed(ELogVerbosity::Type Verbosity) const { return (Verbosity & ELogVerbosity::VerbosityMask) > Verbosity_; }
    FName GetCategoryName() const { return CategoryName; }
    ELogVerbosity::Type GetVerbosity() const { return Verbosity_; }
    void SetVerbosity(ELogVerbosity::Type Verbosity);

private:
    ELogVerbosity::Type Verbosity_;
    ELogVerbosity::Type CompileTimeVerbosity;
    FName CategoryName;
};

struct FMsg
{
    static void LogfImpl(const ANSICHAR* File, int32 Line, const FName& Category, ELogVerbosity::Type Verbosity,
                         const TCHAR* Format, ...);
};

/* Each category gets its own struct type named after it, whose constructor passes the identifier
   as text for the category name; the verbosity arguments are bare enumerator names such as Log. */
#define DECLARE_LOG_CATEGORY_EXTERN(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                      \
    extern struct FLogCategory##CategoryName : public FLogCategoryBase                                        \
    {                                                                                                         \
        FLogCategory##CategoryName()                                                                          \
            : FLogCategoryBase(TEXT(#CategoryName), ELogVerbosity::DefaultVerbosity, ELogVerbosity::CompileTimeVerbosity) \
        {                                                                                                     \
        }                                                                                                     \
    } CategoryName;
#define DEFINE_LOG_CATEGORY(CategoryName) FLogCategory##CategoryName CategoryName;
#define DEFINE_LOG_CATEGORY_STATIC(CategoryName, DefaultVerbosity, CompileTimeVerbosity)                       \
    static struct FLogCategory##CategoryName : public FLogCategoryBase                                        \
    {                                                                                                         \
        FLogCategory##CategoryName()                                                                          \
            : FLogCategoryBase(TEXT(#CategoryName), ELogVerbosity::DefaultVerbosity, ELogVerbosity::CompileTimeVerbosity) \
        {                                                                                                     \
        }                                                                                                     \
    } CategoryName;

/* The suppression test comes first, so the format arguments are not evaluated for a dropped
   message; the do-while makes the macro one statement inside an unbraced if, and ##__VA_ARGS__
   removes the trailing comma when no arguments follow the format. */
#define UE_LOG(CategoryName, Verbosity, Format, ...)                                                          \
    do                                                                                                        \
    {                                                                                                         \
        if (!(CategoryName).IsSuppressed(ELogVerbosity::Verbosity))                                           \
        {                                                                                                     \
            FMsg::LogfImpl(__FILE__, __LINE__, (CategoryName).GetCategoryName(), ELogVerbosity::Verbosity, Format, \
                           ##__VA_ARGS__);                                                                    \
        }                                                                                                     \
    } while (0)

/* The same test as UE_LOG, for skipping costly work that only builds a message. */
#define UE_LOG_ACTIVE(CategoryName, Verbosity) (!(CategoryName).IsSuppressed(ELogVerbosity::Verbosity))
