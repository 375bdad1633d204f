; The demo's Quench device: a tremolo on its stereo input (audio input 0, two channels interleaved), the gain a
; triangle from 1 down to 0.2 and back over 12000 frames (4 Hz at 48 kHz: twice a beat at 120 bpm). A silent
; block starts it afresh: it starts with the sound, wherever the engine's clock stood, so that every render of the
; same song makes the same samples. An input marked constant (bit 0 of the input mask) holds its one frame at the
; buffer's start.
; The engine compiles it at load for 48 kHz and blocks of 256 frames; the demo's generator writes the entry.
source_filename = "tremolo"
target datalayout = "e-m:e-p270:32:32-p271:32:32-p272:64:64-i64:64-f80:128-n8:16:32:64-S128"
target triple = "x86_64-pc-linux-gnu"

define i64 @tremolo_sizeof() {
  ret i64 8
}

define void @tremolo_ctor(i8* %instance, i8* %mono) {
  ret void
}

define void @tremolo_dtor(i8* %instance) {
  ret void
}

; The instance is the frame counter.
define void @tremolo_start(i8* %instance) {
  %frame = bitcast i8* %instance to i64*
  store i64 0, i64* %frame, align 8
  ret void
}

define i32 @tremolo_process(i8* %instance, i8** %inputs, i64 %inputMask, i8** %outputs, i64* %outputMask,
                            i8* %eventInputs, i8* %eventOutputs) {
entry:
  %inputList = bitcast i8** %inputs to float**
  %in = load float*, float** %inputList, align 8
  %outputList = bitcast i8** %outputs to float**
  %out = load float*, float** %outputList, align 8
  ; Two floats a frame, or none for a constant input.
  %constantBit = and i64 %inputMask, 1
  %constant = icmp ne i64 %constantBit, 0
  %stride = select i1 %constant, i64 0, i64 2
  %counter = bitcast i8* %instance to i64*
  br label %scan

scan:
  %scanned = phi i64 [ 0, %entry ], [ %nextScanned, %scanNext ]
  %scanLeftAt = mul i64 %scanned, %stride
  %scanLeftIn = getelementptr float, float* %in, i64 %scanLeftAt
  %scanLeft = load float, float* %scanLeftIn, align 4
  %scanRightAt = add i64 %scanLeftAt, 1
  %scanRightIn = getelementptr float, float* %in, i64 %scanRightAt
  %scanRight = load float, float* %scanRightIn, align 4
  %leftSounds = fcmp une float %scanLeft, 0.000000e+00
  %rightSounds = fcmp une float %scanRight, 0.000000e+00
  %sounds = or i1 %leftSounds, %rightSounds
  br i1 %sounds, label %sounding, label %scanNext

scanNext:
  %nextScanned = add i64 %scanned, 1
  %scanDone = icmp eq i64 %nextScanned, 256
  br i1 %scanDone, label %silent, label %scan

silent:
  store i64 0, i64* %counter, align 8
  br label %sounding

sounding:
  %first = load i64, i64* %counter, align 8
  br label %loop

loop:
  %index = phi i64 [ 0, %sounding ], [ %nextIndex, %loop ]
  %frame = phi i64 [ %first, %sounding ], [ %nextFrame, %loop ]
  %phase = srem i64 %frame, 12000
  %rising = icmp slt i64 %phase, 6000
  %falling = sub i64 12000, %phase
  %ramp = select i1 %rising, i64 %phase, i64 %falling
  %rampFloat = sitofp i64 %ramp to float
  %triangle = fdiv float %rampFloat, 6.000000e+03
  %depth = fmul float %triangle, 0x3FE99999A0000000
  %gain = fsub float 1.000000e+00, %depth
  %leftAt = mul i64 %index, %stride
  %leftIn = getelementptr float, float* %in, i64 %leftAt
  %left = load float, float* %leftIn, align 4
  %leftGained = fmul float %left, %gain
  %leftOutAt = shl i64 %index, 1
  %leftOut = getelementptr float, float* %out, i64 %leftOutAt
  store float %leftGained, float* %leftOut, align 4
  %rightAt = add i64 %leftAt, 1
  %rightIn = getelementptr float, float* %in, i64 %rightAt
  %right = load float, float* %rightIn, align 4
  %rightGained = fmul float %right, %gain
  %rightOutAt = add i64 %leftOutAt, 1
  %rightOut = getelementptr float, float* %out, i64 %rightOutAt
  store float %rightGained, float* %rightOut, align 4
  %nextFrame = add i64 %frame, 1
  %nextIndex = add i64 %index, 1
  %done = icmp eq i64 %nextIndex, 256
  br i1 %done, label %exit, label %loop

exit:
  store i64 %nextFrame, i64* %counter, align 8
  ret i32 0
}
