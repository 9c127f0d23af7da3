#pragma once

#include "Containers/UnrealString.h"

// Display text. Localisation is not modelled: a text keeps its source string, namespace and key.
class FText
{
public:
    FText() = default;
    static FText FromString(const FString& Text)
    {
        FText Out;
        Out.Source = Text;
        return Out;
    }
    static FText AsLocalizable(const TCHAR* Namespace, const TCHAR* Key, const TCHAR* Source)
    {
        FText Out;
        Out.Source = Source;
        Out.Namespace = Namespace;
        Out.Key = Key;
        return Out;
    }
    static FText GetEmpty() { return FText(); }
    // Replaces "{0}", "{1}", ... in the pattern by the arguments in order; other braces stay.
    template <typename... ArgTypes>
    static FText Format(const FText& Pattern, const ArgTypes&... Args)
    {
        const FText Values[] = {Args...};
        return FormatOrdered(Pattern, Values, sizeof...(Args));
    }
    static FText FormatOrdered(const FText& Pattern, const FText* Values, int32 Count);
    const FString& ToString() const { return Source; }
    bool IsEmpty() const { return Source.IsEmpty(); }
    bool EqualTo(const FText& Other) const { return Source.Equals(Other.Source); }
    const FString& GetNamespace() const { return Namespace; }
    const FString& GetKey() const { return Key; }

private:
    FString Source;
    FString Namespace;
    FString Key;
};

#define NSLOCTEXT(InNamespace, InKey, InTextLiteral) FText::AsLocalizable(TEXT(InNamespace), TEXT(InKey), TEXT(InTextLiteral))
// TEXT of the namespace macro's value, not of its name.
#define LOCTEXT_WIDEN(x) TEXT(x)
#define LOCTEXT(InKey, InTextLiteral) FText::AsLocalizable(LOCTEXT_WIDEN(LOCTEXT_NAMESPACE), TEXT(InKey), TEXT(InTextLiteral))
