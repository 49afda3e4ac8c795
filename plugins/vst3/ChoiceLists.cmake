# Choice parameters as VST3 list parameters.
#
# JUCE 7.0.5's VST3 wrapper gives a choice parameter its steps but never the
# list flag (Vst::ParameterInfo::kIsList), and has no hook to add it, so hosts
# show "Preset", "Scale" and "Quality" as sliders over 0..1 instead of menus of
# their labels. The VST3 plug-ins therefore compile a copy of the installed
# wrapper, written into the build tree, with one line added where the wrapper
# sets a parameter's flags. The copy is made again whenever the installed
# wrapper changes; if the line it follows is not there (another JUCE version),
# configuration stops instead of quietly building plug-ins without lists.

function(vantor_mark_vst3_choice_lists)
  set(client_dir ${JUCE_MODULES_DIR}/juce_audio_plugin_client)
  set(original ${client_dir}/VST3/juce_VST3_Wrapper.cpp)
  set(format_source ${client_dir}/juce_audio_plugin_client_VST3.cpp)
  set(patched ${CMAKE_CURRENT_BINARY_DIR}/vst3-wrapper/juce_VST3_Wrapper.cpp)

  file(READ ${original} source)
  set(anchor "info.flags = param.isAutomatable() ? Vst::ParameterInfo::kCanAutomate : 0;\n")
  string(FIND "${source}" "${anchor}" first)
  string(FIND "${source}" "${anchor}" last REVERSE)
  get_target_property(wrapper_sources juce_audio_plugin_client_VST3 INTERFACE_SOURCES)
  list(FIND wrapper_sources ${format_source} format_source_index)
  if(first EQUAL -1 OR NOT first EQUAL last OR format_source_index EQUAL -1)
    string(STRIP "${anchor}" anchor)
    message(FATAL_ERROR
      "Cannot mark VST3 choice parameters as lists: ${original} or the sources of "
      "juce_audio_plugin_client_VST3 are not those of JUCE 7.0.5 (the line \"${anchor}\" "
      "must appear exactly once). Adapt plugins/vst3/ChoiceLists.cmake to this JUCE.")
  endif()

  # Follows the if/else that sets the flags, so it applies to every parameter.
  set(addition [[
            if (dynamic_cast<const AudioParameterChoice*> (&param) != nullptr)
                info.flags |= Vst::ParameterInfo::kIsList;
]])
  string(REPLACE "${anchor}" "${anchor}${addition}" source "${source}")
  # Rewritten only when the text changes, so reconfiguring rebuilds nothing.
  set(previous "")
  if(EXISTS ${patched})
    file(READ ${patched} previous)
  endif()
  if(NOT previous STREQUAL source)
    file(WRITE ${patched} "${source}")
  endif()
  set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${original})

  # The copy replaces the format's source file, which only includes the wrapper.
  # The wrapper's own relative includes ("../utility/...") resolve through the
  # original folder.
  list(REMOVE_ITEM wrapper_sources ${format_source})
  list(APPEND wrapper_sources ${patched})
  set_property(TARGET juce_audio_plugin_client_VST3 PROPERTY INTERFACE_SOURCES ${wrapper_sources})
  target_include_directories(juce_audio_plugin_client_VST3 INTERFACE ${client_dir}/VST3)
endfunction()
