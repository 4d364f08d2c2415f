# Copies the fetched runtime files beside the executable when they exist.
if(EXISTS ${SRC}/resources/models/silero_vad.onnx)
  file(COPY ${SRC}/resources/models/silero_vad.onnx DESTINATION ${DST}/resources/models)
endif()
if(EXISTS ${SRC}/third_party/onnxruntime/libonnxruntime.so.1)
  file(COPY ${SRC}/third_party/onnxruntime/libonnxruntime.so.1 DESTINATION ${DST})
endif()
