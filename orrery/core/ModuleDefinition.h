// orrery/core/ModuleDefinition.h — a named group of class and enumeration definitions, registered with a
// Model as a whole. A module owns its definitions and may use those of the modules it depends on by simple name.
#pragma once

#include "orrery/core/Definition.h"

#include <cstddef>
#include <cstdint>
#include <map>
#include <vector>

namespace orrery::core {

class ClassDefinition;
class EnumDefinition;

class ModuleDefinition : public Definition {
public:
    explicit ModuleDefinition(const base::core::String& name);
    ~ModuleDefinition() override;

    ModuleDefinition* getModule() const override { return const_cast<ModuleDefinition*>(this); }
    /// Null until the module is added to a model.
    Model* getModel() const final { return mModel; }
    /// Only for Model::addModule.
    void setModel(Model* model) noexcept { mModel = model; }

    const std::vector<base::core::SmartPtr<ModuleDefinition>>& getDependencies() const noexcept
    {
        return mDependencies;
    }
    /// Takes a reference to module.
    void addDependency(ModuleDefinition* module);

    /// Takes a reference to the class and gives it this module and its qualified name. A name or id entered
    /// twice maps to the class added last; the list keeps both. Id 0 is not entered in the id map.
    void addClass(ClassDefinition* classDefinition);
    ClassDefinition* getClass(const base::core::String& name) const;
    /// id 0 never matches.
    ClassDefinition* getClass(std::int32_t id) const;
    /// Distinct names: a name entered twice counts once.
    std::size_t getClassCount() const noexcept { return mClassesByName.size(); }
    const std::vector<base::core::SmartPtr<ClassDefinition>>& getClasses() const noexcept { return mClasses; }

    /// As addClass, for enumerations.
    void addEnum(EnumDefinition* enumDefinition);
    EnumDefinition* getEnum(const base::core::String& name) const;
    EnumDefinition* getEnum(std::int32_t id) const;
    std::size_t getEnumCount() const noexcept { return mEnumsByName.size(); }
    const std::vector<base::core::SmartPtr<EnumDefinition>>& getEnums() const noexcept { return mEnums; }

    /// The class of that simple name in this module, else its enumeration of that name, else null.
    Definition* findDefinition(const base::core::String& name) const;
    /// Turns a written name into a class or an enumeration. A qualified name ("module.name") is looked up in
    /// the model; a simple name in this module first, then through the dependencies, depth first, not looking
    /// past a module that has it. Null when nothing or more than one definition is found: a definition reached
    /// along two dependency paths counts twice and so is ambiguous.
    Definition* resolveDefinition(const base::core::String& name) const;

private:
    void collectFromDependencies(const base::core::String& name, std::vector<Definition*>& found) const;

    Model* mModel = nullptr;
    std::vector<base::core::SmartPtr<ClassDefinition>> mClasses;
    std::map<base::core::String, ClassDefinition*> mClassesByName;
    std::map<std::int32_t, ClassDefinition*> mClassesById;
    std::vector<base::core::SmartPtr<EnumDefinition>> mEnums;
    std::map<base::core::String, EnumDefinition*> mEnumsByName;
    std::map<std::int32_t, EnumDefinition*> mEnumsById;
    std::vector<base::core::SmartPtr<ModuleDefinition>> mDependencies;
};

} // namespace orrery::core
