# Mends the TTL files that JUCE 7.0.5's LV2 helper writes, so that LV2's
# validator accepts them and hosts read what the plug-in does. Run on each of
# manifest.ttl, dsp.ttl and ui.ttl; the variable category names the plug-in's
# LV2 class (lv2:PitchPlugin, …).
#
# dsp.ttl:
# - A choice parameter's range is its index range (minimum 0, maximum
#   steps − 1), but JUCE writes the scale points at normalised positions
#   (i / (steps − 1)), so hosts would label the wrong entries: the points move
#   onto the indices, minimum + i, in the order JUCE wrote them.
# - lv2:portProperty belongs to ports only; on a parameter (JUCE marks choices
#   lv2:enumeration) the validator rejects it. The scale points on every
#   index already say that the parameter is a list.
# - Each parameter gets a symbol, its identifier: without one, hosts derive a
#   symbol from the URI ("tunalo_Amount") and users must type that.
# - The plug-in gets its class besides lv2:Plugin, and is declared a
#   doap:Project, the domain of the doap:maintainer and doap:release it carries.
# ui.ttl:
# - ui:noUserResize is a feature, not extension data, and opts:interface is
#   extension data, not a feature.
# manifest.ttl:
# - The presets' state names the wrapper's program property; it gets the
#   definition the validator asks for.

FNR == 1 {
    file = FILENAME
    sub(/.*\//, "", file)
    inEnumeration = 0
    section = ""
}

file == "dsp.ttl" && /^plug:/ { inEnumeration = 0; minimum = 0; subject = substr($1, 6) }
file == "dsp.ttl" && /^\ta lv2:Parameter ;$/ && subject ~ /^[A-Za-z_][A-Za-z0-9_]*$/ {
    print
    print "\tlv2:symbol \"" subject "\" ;"
    next
}
file == "dsp.ttl" && /^\tlv2:minimum / { minimum = $2 + 0 }
file == "dsp.ttl" && /^\tlv2:portProperty lv2:enumeration/ { inEnumeration = 1; point = 0; next }
file == "dsp.ttl" && /^\tlv2:portProperty / { next }
file == "dsp.ttl" && inEnumeration && /^\t\trdf:value / {
    sub(/rdf:value [^ ]+ ;/, "rdf:value " (minimum + point) " ;")
    point++
}
file == "dsp.ttl" && /^\ta lv2:Plugin ;$/ {
    print "\ta lv2:Plugin , " category " , doap:Project ;"
    next
}

file == "ui.ttl" && /^\tlv2:[A-Za-z]+$/ { section = $1 }
file == "ui.ttl" && section == "lv2:extensionData" && /^\t\tui:noUserResize ,$/ { next }
file == "ui.ttl" && section == "lv2:optionalFeature" && /^\t\topts:interface ,$/ { next }

file == "manifest.ttl" && /^\tstate:state \[ <[^>]+> "[0-9]+"\^\^xsd:int ; \] \.$/ {
    programProperty = $3
}

{ print }

END {
    if (file == "manifest.ttl" && programProperty != "")
    {
        print programProperty
        print "\ta <http://www.w3.org/1999/02/22-rdf-syntax-ns#Property> ;"
        print "\trdfs:label \"program\" ;"
        print "\trdfs:comment \"The index of the factory preset that a preset selects.\" ;"
        print "\trdfs:range xsd:int ."
    }
}
