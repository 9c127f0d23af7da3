#pragma once

#include "Containers/Map.h"
#include "Containers/UnrealString.h"

// One ini file: sections of key/value pairs, kept in file order.
struct FConfigFile
{
    TMap<FString, TArray<TPair<FString, FString>>> Sections;
    bool bDirty = false;
    bool bRead = false;

    bool Read(const FString& Filename);
    bool Write(const FString& Filename) const;
    const FString* FindValue(const FString& Section, const FString& Key) const;
    void SetValue(const FString& Section, const FString& Key, const FString& Value);
};

// The configuration cache. Files are named by their full path and read on first use.
class FConfigCacheIni
{
public:
    // Whether the engine has read its configuration and it may be used.
    bool IsReadyForUse() { return bIsReadyForUse; }

    bool GetString(const TCHAR* Section, const TCHAR* Key, FString& Value, const FString& Filename);
    bool GetBool(const TCHAR* Section, const TCHAR* Key, bool& Value, const FString& Filename);
    bool GetInt(const TCHAR* Section, const TCHAR* Key, int32& Value, const FString& Filename);
    bool GetFloat(const TCHAR* Section, const TCHAR* Key, float& Value, const FString& Filename);
    void SetString(const TCHAR* Section, const TCHAR* Key, const TCHAR* Value, const FString& Filename);
    void SetBool(const TCHAR* Section, const TCHAR* Key, bool Value, const FString& Filename);
    void SetInt(const TCHAR* Section, const TCHAR* Key, int32 Value, const FString& Filename);
    void SetFloat(const TCHAR* Section, const TCHAR* Key, float Value, const FString& Filename);
    bool DoesSectionExist(const TCHAR* Section, const FString& Filename);
    // Writes dirty files (all, or the one named) to disk.
    void Flush(bool bRemoveFromCache, const FString& Filename = FString());
    FConfigFile* Find(const FString& Filename, bool bCreateIfNotFound);
    // Forgets every cached file, so the next read sees the disk again.
    void Reset();

private:
    friend class FEngineLoop;

    bool bIsReadyForUse = false;
    TMap<FString, FConfigFile> Files;
};
