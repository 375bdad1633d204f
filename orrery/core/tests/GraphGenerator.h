// orrery/core/tests/GraphGenerator.h — random object graphs of the graph test schema, from a fixed seed, for the
// round trips of every object format and for copies.
#pragma once

#include "orrery/core/Model.h"
#include "orrery/core/OneToManyRelationshipDefinition.h"
#include "orrery/core/OneToOneRelationshipDefinition.h"
#include "orrery/core/tests/GraphTestSchema.h"

#include "base/core/Object.h"
#include "base/core/String.h"

#include <array>
#include <bit>
#include <cstdint>
#include <random>
#include <string>
#include <vector>

namespace orrery::core::graph_schema {

using base::core::SmartPtr;
using base::core::String;

struct GraphShape {
    std::size_t objects;
    int maximumDepth;
    std::size_t maximumItems;
    /// Without shared links no shared cycle forms, so a graph whose read fails half-way leaks nothing.
    bool sharedLinks = true;
};

/// Builds a random graph in the order in which the writer will meet its objects, so that every weak or shared
/// link leads to an object written before it (a back reference) or, for shared links, to a new object that the
/// link alone holds: the input then respects the reading rules (an owner takes only objects that nobody owns,
/// no object is held by weak links alone). Objects below the transient "stash" are never link targets, since
/// the default options do not write them.
class GraphGenerator {
public:
    GraphGenerator(Model& model, std::uint32_t seed, const GraphShape& shape)
        : mModel(model), mRandom(seed), mShape(shape), mBudget(shape.objects)
    {
    }

    SmartPtr<GraphObject> generate() { return build(chance(0.5) ? "node" : "big_node", 0, false); }

private:
    bool chance(double probability) { return std::bernoulli_distribution(probability)(mRandom); }
    std::size_t below(std::size_t bound) { return std::uniform_int_distribution<std::size_t>(0, bound - 1)(mRandom); }
    template <typename T>
    T anyBits()
    {
        using Bits = std::conditional_t<sizeof(T) == 8, std::uint64_t, std::uint32_t>;
        for (;;) {
            const T value = std::bit_cast<T>(static_cast<Bits>(std::uniform_int_distribution<std::uint64_t>()(mRandom)));
            if (value == value) {
                return value;
            }
        }
    }
    String anyText()
    {
        // Non-ASCII characters make the strings travel as UTF-16.
        static const std::array<const char*, 5> PIECES{"a", "Zq", " ", "\xC3\xA9", "\xE2\x99\xAB"};
        std::string text;
        for (std::size_t count = below(6); count > 0; --count) {
            text += PIECES[below(PIECES.size())];
        }
        return String(text.c_str());
    }
    template <typename T, typename Make>
    std::vector<T> anyVector(std::size_t maximumSize, Make make)
    {
        std::vector<T> values(below(maximumSize + 1));
        for (auto&& value : values) {
            value = make();
        }
        return values;
    }

    const char* childClass(int depth)
    {
        static const std::array<const char*, 8> CLASSES{"node", "node", "node", "big_node",
                                                        "leaf", "leaf", "leaf", "named_leaf"};
        if (depth >= mShape.maximumDepth) {
            return chance(0.75) ? "leaf" : "named_leaf";
        }
        return CLASSES[below(CLASSES.size())];
    }

    SmartPtr<GraphObject> build(const char* className, int depth, bool hidden)
    {
        --mBudget;
        SmartPtr<GraphObject> object = graph_schema::create(mModel, className);
        fillAttributes(*object);
        if (!hidden) {
            mWritten.push_back(object.get());
        }
        for (RelationshipDefinition* relationship : object->getClassDefinition()->getRelationships()) {
            fillRelationship(*object, *relationship, depth, hidden || relationship->isTransient());
        }
        return object;
    }

    void fillAttributes(GraphObject& object)
    {
        const auto anyInt = [this] { return std::uniform_int_distribution<std::int32_t>()(mRandom); };
        object.mName = anyText();
        object.mWeight = anyInt();
        object.mCache = anyInt();
        object.mFlag = chance(0.5);
        object.mPosition = std::uniform_int_distribution<std::int64_t>(INT64_MIN, INT64_MAX)(mRandom);
        object.mGain = anyBits<float>();
        object.mRatio = anyBits<double>();
        std::array<std::uint8_t, 16> identity{};
        for (std::uint8_t& byte : identity) {
            byte = static_cast<std::uint8_t>(below(256));
        }
        object.mIdentity = base::core::UUID(identity);
        static const std::array<const EnumValue*, 3> MOODS{&graph_schema::MOOD_CALM, &graph_schema::MOOD_BUSY,
                                                           &graph_schema::MOOD_WILD};
        object.mMood = MOODS[below(MOODS.size())];
        object.mNote = anyText();
        object.mBits = anyVector<bool>(20, [this] { return chance(0.5); });
        object.mBytes = anyVector<std::uint8_t>(9, [this] { return static_cast<std::uint8_t>(below(256)); });
        object.mShorts = anyVector<std::int16_t>(5, [this] { return static_cast<std::int16_t>(below(65536)); });
        object.mInts = anyVector<std::int32_t>(5, anyInt);
        object.mLongs = anyVector<std::int64_t>(5, [this] { return std::uniform_int_distribution<std::int64_t>()(mRandom); });
        object.mFloats = anyVector<float>(5, [this] { return anyBits<float>(); });
        object.mDoubles = anyVector<double>(5, [this] { return anyBits<double>(); });
        object.mWords = anyVector<String>(4, [this] { return anyText(); });
    }

    void fillRelationship(GraphObject& object, RelationshipDefinition& relationship, int depth, bool hidden)
    {
        auto* list = dynamic_cast<OneToManyRelationshipDefinition*>(&relationship);
        if (relationship.isTransient() && !chance(0.2)) {
            return;
        }
        const std::size_t count = list ? below(mShape.maximumItems + 1) : 1;
        for (std::size_t index = 0; index < count; ++index) {
            ModelObject* item = nullptr;
            SmartPtr<GraphObject> made;
            if (relationship.isStrong()) {
                if (mBudget == 0 || depth >= mShape.maximumDepth + 1 || (!list && chance(0.4))) {
                    continue;
                }
                made = build(childClass(depth + 1), depth + 1, hidden);
                item = made.get();
            } else if (!relationship.isWeak() && !mShape.sharedLinks) {
                continue;
            } else if (!chance(0.2)) {
                if (!relationship.isWeak() && mBudget > 0 && chance(0.2)) {
                    made = build(childClass(depth + 1), depth + 1, hidden);
                    item = made.get();
                } else {
                    item = mWritten[below(mWritten.size())];
                }
            } else if (!list) {
                continue;
            }
            if (list) {
                list->insertItem(object, item, list->getItemCount(object));
            } else {
                dynamic_cast<OneToOneRelationshipDefinition&>(relationship).replaceValue(object, item);
            }
        }
    }

    Model& mModel;
    std::mt19937 mRandom;
    const GraphShape mShape;
    std::size_t mBudget;
    // Link targets, in the order in which the writer meets them.
    std::vector<ModelObject*> mWritten;
};

/// A graph released with its shared cycles broken.
struct Graph {
    SmartPtr<GraphObject> root;
    Graph(SmartPtr<GraphObject> object) : root(std::move(object)) {}
    Graph(SmartPtr<ModelObject> object) : root(static_cast<GraphObject*>(object.get())) {}
    ~Graph()
    {
        if (root) {
            graph_schema::unlinkGraph(*root);
        }
    }
    Graph(const Graph&) = delete;
    Graph& operator=(const Graph&) = delete;
};

} // namespace orrery::core::graph_schema
