// engine/midi/mappings/HardwareMappingNodes.h — the processing nodes of a project's hardware-controller mappings.
// Each copies, when it is built, what the audio thread needs of its object; the values the front end may change
// later reach it as node messages, which it keeps. Only list 0 of a node follows later list edits; the controls
// of a controller, a button's action lists and the nodes a mapping acts on are fixed when the node is built.
//
// Audio thread once in the graph; document thread while built.
#pragma once

#include "engine/midi/mappings/HardwareActionMappingTarget.h"

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeChildContainer.h"

#include <cstddef>
#include <cstdint>
#include <utility>

namespace engine {
class Arguments;
}

namespace kst::core {

/// Base plus an owning list 0 of Child nodes.
template <typename Base, typename Child>
class NodeWithChildList : public Base {
public:
    /// Reserved at build time, so that the audio thread's inserts below it allocate nothing.
    static constexpr std::size_t RESERVED_CHILDREN = 32;

    template <typename... Arguments>
    explicit NodeWithChildList(Arguments&&... arguments) : Base(std::forward<Arguments>(arguments)...)
    {
        mChildren.reserve(RESERVED_CHILDREN);
    }

    void addChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList == 0 && mChildren.insert(child, index)) {
            child->setOwner(this);
        }
    }
    void removeChildNode(std::uint32_t childList, EngineObjectNode* child, std::size_t index) override
    {
        if (childList == 0 && mChildren.remove(child, index)) {
            child->setOwner(nullptr);
        }
    }
    void clearChildNodes(std::uint32_t childList) override
    {
        if (childList != 0) {
            return;
        }
        for (EngineObjectNode* child : mChildren) {
            child->setOwner(nullptr);
        }
        mChildren.clear();
    }

    /// While the node is built: child joins the end of list 0.
    void adopt(EngineObjectNode* child) { addChildNode(0, child, mChildren.size()); }
    const NodeChildContainer<Child>& getChildren() const noexcept { return mChildren; }

private:
    NodeChildContainer<Child> mChildren;
};

/// A double from a node message's first value; false leaves value unchanged.
bool readDoubleMessage(const engine::Arguments* arguments, double& value) noexcept;

class HardwareControlMappingsNode : public EngineObjectNode {
public:
    explicit HardwareControlMappingsNode(EngineObjectInterface* object) noexcept : EngineObjectNode(object) {}

    bool isTouched() const noexcept { return mTouched; }

    /// Applies one controller event at time (frames × 256 within the block): kinds 0 begin touch, 1 end touch,
    /// 2 button pressed, 3 button released, 4 absolute value, 5 relative adjustment. Audio thread.
    virtual void handleEvent(std::int32_t kind, std::int32_t time, double value);
    /// The manually mapped control's "control_id"; 0 for an indexed control.
    std::int64_t getControlId() const noexcept { return mControlId; }
    void setControlId(std::int64_t controlId) noexcept { mControlId = controlId; }

protected:
    void setTouched(bool touched) noexcept { mTouched = touched; }

private:
    bool mTouched = false;
    std::int64_t mControlId = 0;
};

/// The controls of one controller: by index, fixed at build time, and those mapped by hand as list 0.
class HardwareControllerMappingsNode final
    : public NodeWithChildList<EngineObjectNode, HardwareControlMappingsNode> {
public:
    explicit HardwareControllerMappingsNode(EngineObjectInterface* object) : NodeWithChildList(object) {}

    /// While the node is built, in the order of the controller's controls.
    void adoptIndexedControl(EngineObjectNode* control);
    const NodeChildContainer<HardwareControlMappingsNode>& getIndexedControls() const noexcept { return mIndexed; }

    /// The project's root node, whose controller events reach this node; null until it takes the node.
    EngineObjectNode* getDocumentNode() const noexcept { return mDocumentNode; }
    void setDocumentNode(EngineObjectNode* documentNode) noexcept { mDocumentNode = documentNode; }

    /// The controller's "hardware_controller_id".
    std::int32_t getControllerId() const noexcept { return mControllerId; }
    void setControllerId(std::int32_t controllerId) noexcept { mControllerId = controllerId; }
    /// A control id whose top byte is 0 indexes the indexed controls; any other is a manually mapped control's
    /// "control_id". Null when nothing answers to it. Audio thread.
    HardwareControlMappingsNode* findControl(std::int64_t controlId) const noexcept;

private:
    NodeChildContainer<HardwareControlMappingsNode> mIndexed;
    EngineObjectNode* mDocumentNode = nullptr;
    std::int32_t mControllerId = 0;
};

class HardwareActionMappingNode final : public EngineObjectNode {
public:
    static constexpr std::uint32_t ENGINE_ACTION_ID = 0;

    /// target: the target object's node; kept only when it is an action target.
    HardwareActionMappingNode(EngineObjectInterface* object, std::int32_t engineActionId, EngineObjectNode* target)
        : EngineObjectNode(object), mEngineActionId(engineActionId),
          mTarget(dynamic_cast<HardwareActionMappingTarget*>(target))
    {
    }

    std::int32_t getEngineActionId() const noexcept { return mEngineActionId; }
    HardwareActionMappingTarget* getTarget() const noexcept { return mTarget; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    std::int32_t mEngineActionId;
    HardwareActionMappingTarget* const mTarget;   // not owned
};

class HardwareActionMappingsNode final : public NodeWithChildList<EngineObjectNode, HardwareActionMappingNode> {
public:
    explicit HardwareActionMappingsNode(EngineObjectInterface* object) : NodeWithChildList(object) {}
};

/// The nodes of the pressed and released action lists, owned; null where the button has none.
class HardwareButtonMappingsNode final : public HardwareControlMappingsNode {
public:
    HardwareButtonMappingsNode(EngineObjectInterface* object, EngineObjectNode* pressed, EngineObjectNode* released);

    HardwareActionMappingsNode* getPressedActions() const noexcept { return first(mPressed); }
    HardwareActionMappingsNode* getReleasedActions() const noexcept { return first(mReleased); }

private:
    static HardwareActionMappingsNode* first(const NodeChildContainer<HardwareActionMappingsNode>& list) noexcept
    {
        return list.empty() ? nullptr : list.at(0);
    }
    void hold(NodeChildContainer<HardwareActionMappingsNode>& list, EngineObjectNode* node);

    NodeChildContainer<HardwareActionMappingsNode> mPressed;
    NodeChildContainer<HardwareActionMappingsNode> mReleased;
};

class HardwareControlParameterMappingNode : public EngineObjectNode {
public:
    static constexpr std::uint32_t MIN = 0;
    static constexpr std::uint32_t MAX = 1;

    /// parameter: the mapped value atom's node, not owned; null when it has none.
    HardwareControlParameterMappingNode(EngineObjectInterface* object, EngineObjectNode* parameter, double min,
                                        double max) noexcept
        : EngineObjectNode(object), mParameter(parameter), mMin(min), mMax(max)
    {
    }

    EngineObjectNode* getParameter() const noexcept { return mParameter; }
    double getMin() const noexcept { return mMin; }
    double getMax() const noexcept { return mMax; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    EngineObjectNode* const mParameter;
    double mMin;
    double mMax;
};

class AbsoluteHardwareControlParameterMappingNode final : public HardwareControlParameterMappingNode {
public:
    using HardwareControlParameterMappingNode::HardwareControlParameterMappingNode;

    bool isCaught() const noexcept { return mCaught; }
    double getLastHardwareValue() const noexcept { return mLastHardwareValue; }
    double getLastSetValue() const noexcept { return mLastSetValue; }

private:
    bool mCaught = false;
    double mLastHardwareValue = -1.0;
    double mLastSetValue = -1.0;
};

class RelativeHardwareControlParameterMappingNode final : public HardwareControlParameterMappingNode {
public:
    static constexpr std::uint32_t SENSITIVITY = 2;

    RelativeHardwareControlParameterMappingNode(EngineObjectInterface* object, EngineObjectNode* parameter,
                                                double min, double max, double sensitivity) noexcept
        : HardwareControlParameterMappingNode(object, parameter, min, max), mSensitivity(sensitivity)
    {
    }

    double getSensitivity() const noexcept { return mSensitivity; }
    double getRemainder() const noexcept { return mRemainder; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    double mSensitivity;
    double mRemainder = 0.0;
};

/// A fader's, knob's or encoder's parameter mappings as list 0.
class ContinuousHardwareControlNode
    : public NodeWithChildList<HardwareControlMappingsNode, HardwareControlParameterMappingNode> {
public:
    explicit ContinuousHardwareControlNode(EngineObjectInterface* object) : NodeWithChildList(object) {}
};

class AbsoluteHardwareControlMappingsNode final : public ContinuousHardwareControlNode {
public:
    AbsoluteHardwareControlMappingsNode(EngineObjectInterface* object, bool takeOverImmediately)
        : ContinuousHardwareControlNode(object), mTakeOverImmediately(takeOverImmediately)
    {
    }

    bool takesOverImmediately() const noexcept { return mTakeOverImmediately; }

private:
    const bool mTakeOverImmediately;
};

class RelativeHardwareControlMappingsNode final : public ContinuousHardwareControlNode {
public:
    static constexpr std::uint32_t SENSITIVITY = 0;
    static constexpr std::uint32_t STEP_SIZE = 1;

    RelativeHardwareControlMappingsNode(EngineObjectInterface* object, double sensitivity, double stepSize)
        : ContinuousHardwareControlNode(object), mSensitivity(sensitivity), mStepSize(stepSize)
    {
    }

    double getSensitivity() const noexcept { return mSensitivity; }
    double getStepSize() const noexcept { return mStepSize; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

private:
    double mSensitivity;
    double mStepSize;
};

} // namespace kst::core
