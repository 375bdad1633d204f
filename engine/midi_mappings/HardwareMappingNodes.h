// engine/midi_mappings/HardwareMappingNodes.h — the processing nodes of a project's hardware-controller mappings.
// Each copies, when it is built, what the audio thread needs of its object; the values the front end may change
// later reach it as node messages, which it keeps. Only list 0 of a node follows later list edits; the controls
// of a controller, a button's action lists and the nodes a mapping acts on are fixed when the node is built.
//
// The document node hands each controller event to the node of its control (handleEvent): a fader or knob takes
// over its parameters without a jump, an encoder moves them with what is left of a step carried into its next
// movement, a button runs its actions. Touches, catch states and remainders live in the nodes only, and are lost
// when a node is remade.
//
// Audio thread once in the graph; document thread while built.
#pragma once

#include "engine/node/HardwareActionMappingTarget.h"

#include "engine/node/EngineObjectNode.h"
#include "engine/node/NodeChildContainer.h"
#include "engine/node/NodeWithChildList.h"

#include <cstddef>
#include <cstdint>

namespace engine {
class Arguments;
}

namespace kst::core {

class ValueAtomNode;

/// A double from a node message's first value; false leaves value unchanged.
bool readDoubleMessage(const engine::Arguments* arguments, double& value) noexcept;

/// The node of one control. Audio thread once in the graph.
class HardwareControlMappingsNode : public EngineObjectNode {
public:
    explicit HardwareControlMappingsNode(EngineObjectInterface* object) noexcept : EngineObjectNode(object) {}

    bool isTouched() const noexcept { return mTouched; }

    /// Applies one controller event of that kind (HardwareControllerEvent::Kind) at time (frames × 256 within the
    /// block). A touch that begins while the control is touched is not begun again. An absolute value or relative
    /// amount that is not finite is ignored; a control ignores the kinds it does not have. An unknown kind ends
    /// the process (the events' writers write no other). Audio thread.
    virtual void handleEvent(std::int32_t kind, std::int32_t time, double value);
    /// The control's "control_id", by which the controller's node finds a manually mapped control.
    std::int64_t getControlId() const noexcept { return mControlId; }
    void setControlId(std::int64_t controlId) noexcept { mControlId = controlId; }

    /// A touch of the control begins, ends; nothing here.
    virtual void beginTouch(std::int32_t time) { static_cast<void>(time); }
    virtual void endTouch(std::int32_t time) { static_cast<void>(time); }

protected:
    // The events of a kind the control has; nothing here.
    virtual void handleButton(bool pressed, std::int32_t time);
    virtual void handleAbsoluteValue(std::int32_t time, double value);
    virtual void handleRelativeAdjustment(std::int32_t time, double amount);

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

    /// The controller's "hardware_controller_id": the engine configuration's controller, whose events go here.
    std::int32_t getControllerId() const noexcept { return mControllerId; }
    void setControllerId(std::int32_t controllerId) noexcept { mControllerId = controllerId; }
    /// A control id whose top byte is 0 indexes the indexed controls; any other is a manually mapped control's
    /// "control_id" (the first such control). Null when nothing answers to it. Audio thread.
    HardwareControlMappingsNode* findControl(std::int64_t controlId) const noexcept;

protected:
    /// The indexed controls go with the node, as list 0 does.
    void forEachOwnedChild(void (*visit)(EngineObjectNode& child) noexcept) noexcept override
    {
        NodeWithChildList::forEachOwnedChild(visit);
        visitEach(mIndexed, visit);
    }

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

protected:
    /// Each action of the list, in order, on its target; actions without one are skipped.
    void handleButton(bool pressed, std::int32_t time) override;

private:
    static HardwareActionMappingsNode* first(const NodeChildContainer<HardwareActionMappingsNode>& list) noexcept
    {
        return list.empty() ? nullptr : list.at(0);
    }
    void hold(NodeChildContainer<HardwareActionMappingsNode>& list, EngineObjectNode* node);

    NodeChildContainer<HardwareActionMappingsNode> mPressed;
    NodeChildContainer<HardwareActionMappingsNode> mReleased;
};

/// A control's mapping onto one parameter over min..max of its normalized range (min above max reverses it).
class HardwareControlParameterMappingNode : public EngineObjectNode {
public:
    static constexpr std::uint32_t MIN = 0;
    static constexpr std::uint32_t MAX = 1;

    /// parameter: the mapped value atom's node, not owned; kept only when it is a value node.
    HardwareControlParameterMappingNode(EngineObjectInterface* object, EngineObjectNode* parameter, double min,
                                        double max);

    /// Null when the mapping moves nothing.
    ValueAtomNode* getParameter() const noexcept { return mParameter; }
    double getMin() const noexcept { return mMin; }
    double getMax() const noexcept { return mMax; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// A fader's or knob's value v (0..1) at time; nothing here, as only an absolute mapping takes one.
    virtual void applyValue(HardwareControlMappingsNode& control, bool takeOverImmediately, std::int32_t time,
                            double value);
    /// An encoder's amount at time, already scaled by its sensitivity; nothing here, as only a relative mapping
    /// takes one.
    virtual void applyAdjustment(HardwareControlMappingsNode& control, std::int32_t time, double amount,
                                 double stepSize);

    /// Tells the parameter's value atom that a touch of the control began or ended.
    void sendTouch(std::uint32_t messageId) const noexcept;

private:
    ValueAtomNode* const mParameter;
    double mMin;
    double mMax;
};

class AbsoluteHardwareControlParameterMappingNode final : public HardwareControlParameterMappingNode {
public:
    /// How an absolute control takes over a parameter that disagrees with it: the MIDI preferences' numbers.
    enum TakeOverMode : std::int32_t {
        IMMEDIATE = 0,
        CATCH = 1,
        VALUE_SCALING = 3,
    };

    using HardwareControlParameterMappingNode::HardwareControlParameterMappingNode;

    bool isCaught() const noexcept { return mCaught; }
    double getLastHardwareValue() const noexcept { return mLastHardwareValue; }
    double getLastSetValue() const noexcept { return mLastSetValue; }

    /// Sets the parameter to value within the range once the control has caught it, under the process's
    /// take-over mode, and tells the mapping's object when the catch state changes. Catching compares the raw
    /// value with the parameter's normalized value. An unknown take-over mode ends the process.
    void applyValue(HardwareControlMappingsNode& control, bool takeOverImmediately, std::int32_t time,
                    double value) override;

private:
    /// Whether value is to be set; scaling moves the parameter itself and answers false.
    bool takesOver(HardwareControlMappingsNode& control, bool takeOverImmediately, std::int32_t time, double value);
    void scale(HardwareControlMappingsNode& control, std::int32_t time, double value, double current) const;

    bool mCaught = false;
    double mLastHardwareValue = -1.0;   // -1: none yet
    double mLastSetValue = -1.0;        // -1: none yet; read back from the parameter, so after its rounding
};

class RelativeHardwareControlParameterMappingNode final : public HardwareControlParameterMappingNode {
public:
    static constexpr std::uint32_t SENSITIVITY = 2;

    RelativeHardwareControlParameterMappingNode(EngineObjectInterface* object, EngineObjectNode* parameter,
                                                double min, double max, double sensitivity)
        : HardwareControlParameterMappingNode(object, parameter, min, max), mSensitivity(sensitivity)
    {
    }

    double getSensitivity() const noexcept { return mSensitivity; }
    double getRemainder() const noexcept { return mRemainder; }

    void handleMessage(std::uint32_t messageId, engine::Arguments* arguments) override;

    /// Moves the parameter by amount × the mapping's sensitivity within the range, with what was left over
    /// from earlier movements in the same direction: a stepped parameter by the whole steps of stepSize in it
    /// (nothing when stepSize is 0), any other by the amount, and what the parameter did not take is left over.
    void applyAdjustment(HardwareControlMappingsNode& control, std::int32_t time, double amount,
                         double stepSize) override;

private:
    /// Whole steps of movement onto the stepped parameter, kept within the mapping's limits lower..upper.
    void step(HardwareControlMappingsNode& control, std::int32_t time, double movement, double stepSize, double lower,
              double upper);

    double mSensitivity;
    double mRemainder = 0.0;
};

/// A fader's, knob's or encoder's parameter mappings as list 0. A touch reaches the value atom of each mapping,
/// also of one added while the control is touched; one removed meanwhile hears the touch end.
class ContinuousHardwareControlNode
    : public NodeWithChildList<HardwareControlMappingsNode, HardwareControlParameterMappingNode> {
public:
    explicit ContinuousHardwareControlNode(EngineObjectInterface* object) : NodeWithChildList(object) {}

    void beginTouch(std::int32_t time) override;
    void endTouch(std::int32_t time) override;

protected:
    void childAdded(HardwareControlParameterMappingNode& child) override;
    void childRemoved(HardwareControlParameterMappingNode& child) override;
};

class AbsoluteHardwareControlMappingsNode final : public ContinuousHardwareControlNode {
public:
    AbsoluteHardwareControlMappingsNode(EngineObjectInterface* object, bool takeOverImmediately)
        : ContinuousHardwareControlNode(object), mTakeOverImmediately(takeOverImmediately)
    {
    }

    bool takesOverImmediately() const noexcept { return mTakeOverImmediately; }

protected:
    /// Each mapping, in order, takes the value.
    void handleAbsoluteValue(std::int32_t time, double value) override;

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

protected:
    /// An amount of 0 moves nothing; any other, scaled by the sensitivity, moves each mapping in order.
    void handleRelativeAdjustment(std::int32_t time, double amount) override;

private:
    double mSensitivity;
    double mStepSize;
};

} // namespace kst::core
