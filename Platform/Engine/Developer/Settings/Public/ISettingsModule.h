/*
 * Declares the editor's settings registry: a module that registers, finds and unregisters settings
 * sections keyed by container, category and section name, and the section interface that
 * registration and lookup hand back, exposing those names, display text and the settings object.
 */
#pragma once

#include "CoreMinimal.h"
#include "Modules/ModuleInterface.h"

class UObject;

class ISettingsSection
{
public:
    virtual ~ISettingsSection() = default;
    virtual FName GetContainerName() const = 0;
    virtual FName GetCategoryName() const = 0;
    virtual FName GetName() const = 0;
    virtual FText GetDisplayName() const = 0;
    virtual FText GetDescription() const = 0;
    // Held weakly, so the section does not keep the object alive; callers check it before use.
    virtual TWeakObjectPtr<UObject> GetSettingsObject() const = 0;
};
typedef TSharedPtr<ISettingsSection> ISettingsSectionPtr;

// The editor's settings pages, grouped by container and category.
class ISettingsModule : public IModuleInterface
{
public:
    virtual ISettingsSectionPtr RegisterSettings(const FName& ContainerName, const FName& CategoryName,
                                                 const FName& SectionName, const FText& DisplayName,
                                                 const FText& Description, const TWeakObjectPtr<UObject>& SettingsObject) = 0;
    // Takes the same three names that RegisterSettings was given.
    virtual void UnregisterSettings(const FName& ContainerName, const FName& CategoryName, const FName& SectionName) = 0;
    virtual ISettingsSectionPtr FindSettings(const FName& ContainerName, const FName& CategoryName,
                                             const FName& SectionName) const = 0;
};
