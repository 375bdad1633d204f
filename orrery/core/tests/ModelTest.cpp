/*
 * Checks what a Model holds once constructed and how it answers lookups by id, by qualified name
 * and by io::ClassIdentifier. Lookup results are compared by pointer, so a hit means the very same
 * definition object and not merely an equal one. Each test creates its own Model, so what one
 * registers cannot affect another.
 */
#include "orrery/core/Model.h"

#include "orrery/core/ClassDefinition.h"
#include "orrery/core/CoreModuleDefinition.h"
#include "orrery/core/EnumDefinition.h"
#include "orrery/core/UniqueObjectClassDefinition.h"
#include "orrery/core/UnknownClassException.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace orrery::core {
namespace {

using base::core::SmartPtr;

TEST(ModelTest, EveryModelStartsWithTheCoreModule)
{
    const SmartPtr<Model> model(new Model());
    CoreModuleDefinition* core = model->getCoreModule();
    ObjectClassDefinition* object = core->getObjectClass();
    UniqueObjectClassDefinition* uniqueObject = core->getUniqueObjectClass();
    EXPECT_EQ(model->getModuleCount(), 1u);
    EXPECT_EQ(model->getModule("core"), core);
    EXPECT_EQ(core->getModel(), model.get());
    EXPECT_EQ(model->getClass("core.object"), object);
    EXPECT_EQ(model->getClass(10), object);
    EXPECT_EQ(model->getClass("core.unique_object"), uniqueObject);
    EXPECT_EQ(model->getClass(11), uniqueObject);
    EXPECT_EQ(model->getClassCount(), 2u);

    EXPECT_TRUE(object->isAbstract());
    EXPECT_TRUE(uniqueObject->isAbstract());
    EXPECT_EQ(object->getSuperClass(), nullptr);
    EXPECT_EQ(uniqueObject->getSuperClass(), object);
    // Compares the whole list, so an extra or repeated subclass fails as well as a missing one.
    EXPECT_EQ(object->getSubclasses(), (std::vector<ClassDefinition*>{uniqueObject}));

    ASSERT_EQ(object->getMembers().size(), 1u);
    ASSERT_EQ(uniqueObject->getMembers().size(), 2u);
    const auto* objectId = object->getIdAttribute();
    const auto* uniqueId = uniqueObject->getIdAttribute();
    const auto* uuid = uniqueObject->getUuidAttribute();
    EXPECT_EQ(object->getMembers()[0].get(), objectId);
    EXPECT_EQ(uniqueObject->getMembers()[0].get(), uniqueId);
    EXPECT_EQ(uniqueObject->getMembers()[1].get(), uuid);
    // The subclass has an id attribute of its own and does not list its superclass's, although
    // both carry the same name and id.
    EXPECT_NE(objectId, uniqueId);
    // The casts give the braced list a single element type, without which the loop could not
    // deduce it.
    for (const PropertyDefinition* id : {static_cast<const PropertyDefinition*>(objectId), 
                                         static_cast<const PropertyDefinition*>(uniqueId)}) {
        EXPECT_EQ(id->getName().toUtf8(), "managed_object_ID");
        EXPECT_EQ(id->getId(), 14);
        EXPECT_TRUE(id->isTransient());
    }
    EXPECT_EQ(uuid->getName().toUtf8(), "UUID");
    EXPECT_EQ(uuid->getId(), 15);
    EXPECT_FALSE(uuid->isTransient());
    EXPECT_EQ(uniqueObject->getMember(15), uuid);
    EXPECT_EQ(uuid->getModel(), model.get());
}

TEST(ModelTest, ClassIdentifiersResolveByIdFirstThenByName)
{
    const SmartPtr<Model> model(new Model());
    EXPECT_EQ(model->getClass(io::ClassIdentifier{10, ""}), model->getClass(10));
    // Id and name disagree here: 11 is core.unique_object, and the id wins without complaint about
    // the name.
    EXPECT_EQ(model->getClass(io::ClassIdentifier{11, "core.object"}), model->getClass(11));
    // Id 0 means that no id is given, so the name decides.
    EXPECT_EQ(model->getClass(io::ClassIdentifier{0, "core.unique_object"}), model->getClass(11));

    try {
        // A negative id is still an id: it is not treated like 0, so the valid name beside it is
        // not tried.
        model->getClass(io::ClassIdentifier{-12345, "core.object"});
        FAIL() << "an unknown id must throw, whatever the name";
    } catch (const UnknownClassIDException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Unknown class id: -12345");
        EXPECT_EQ(exception.getClassId(), -12345);
        // A clone must carry the class id along, not only the message.
        const SmartPtr<UnknownClassIDException> copy(exception.clone());
        EXPECT_EQ(copy->getClassId(), -12345);
        EXPECT_NE(dynamic_cast<const io::SerializationException*>(&exception), nullptr);
    }
    try {
        model->getClass(io::ClassIdentifier{0, ""});
        FAIL() << "an unknown name must throw";
    } catch (const UnknownClassNameException& exception) {
        EXPECT_EQ(exception.getMessage().toUtf8(), "Unknown class name: ");
        EXPECT_TRUE(exception.getClassName().isEmpty());
        // Readers skip objects of unknown class ids only; a name is a semantic error.
        EXPECT_EQ(dynamic_cast<const UnknownClassException*>(&exception), nullptr);
        EXPECT_NE(dynamic_cast<const ExpressionSemanticException*>(&exception), nullptr);
    }
    // Names are matched with their module prefix: core.object exists, plain object does not.
    EXPECT_THROW(model->getClass(io::ClassIdentifier{0, "object"}), UnknownClassNameException);
}

TEST(ModelTest, RegistrationCopiesTheModuleAsItIsAndLastEntryWins)
{
    const SmartPtr<Model> model(new Model());
    auto* first = new ModuleDefinition("shop");
    auto* negative = new ClassDefinition("item", -3);
    first->addClass(negative);
    first->addEnum(new EnumDefinition("item", 500));
    auto* second = new ModuleDefinition("shop");
    // Same id as the first module's class but another name, so that replacement by id and by name
    // can be told apart below.
    auto* replacement = new ClassDefinition("other", -3);
    second->addClass(replacement);

    model->addModule(first);
    // Added after the registration, so the model's lookup does not find it, although the module
    // belongs to the model by now.
    first->addClass(new ClassDefinition("late", 77));
    EXPECT_EQ(first->getModel(), model.get());
    EXPECT_EQ(model->getClass(-3), negative);
    EXPECT_EQ(model->getClass("shop.late"), nullptr);
    // A class and an enumeration of one name: the class answers.
    EXPECT_EQ(model->getDefinition("shop.item"), negative);
    EXPECT_EQ(model->getEnum("shop.item"), model->getEnum(500));

    model->addModule(second);
    EXPECT_EQ(model->getModule("shop"), second);
    // The list keeps both shop modules besides core, while the count goes by distinct name: core
    // and shop make 2.
    EXPECT_EQ(model->getModules().size(), 3u);
    EXPECT_EQ(model->getModuleCount(), 2u);
    EXPECT_EQ(model->getClass(-3), replacement);
    // The second module has no item, so this name still leads to the first module's class, even
    // though its id -3 now answers with the replacement.
    EXPECT_EQ(model->getClass("shop.item"), negative);
    // These are core.object, core.unique_object, shop.item and shop.other; the late class is not
    // among them.
    EXPECT_EQ(model->getClasses().size(), 4u);
}

} // namespace
} // namespace orrery::core
