/*
 * Static path helpers; the project subfolders are built by appending to ProjectDir, which
 * SetProjectDir changes.
 */
#pragma once

#include "Containers/UnrealString.h"

struct FPaths
{
    // Project folder with a trailing slash (the engine loop's -ProjectDir=, else the working folder).
    static FString ProjectDir();
    // Plain concatenation with no separator added, so this relies on ProjectDir ending in a slash;
    // "/Game/" gives "/Game/Config/".
    static FString ProjectConfigDir() { return ProjectDir() + TEXT("Config/"); }
    static FString ProjectSavedDir() { return ProjectDir() + TEXT("Saved/"); }
    static FString ProjectPluginsDir() { return ProjectDir() + TEXT("Plugins/"); }
    static void SetProjectDir(const FString& Dir);
    static FString Combine(const FString& A, const FString& B);
    static FString GetCleanFilename(const FString& Path);
    static FString GetBaseFilename(const FString& Path);
    static FString GetPath(const FString& Path);
    static FString GetExtension(const FString& Path, bool bIncludeDot = false);
    static bool FileExists(const FString& Path);
    static bool DirectoryExists(const FString& Path);
    static FString ConvertRelativePathToFull(const FString& Path);
};
