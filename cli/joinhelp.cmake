# Joins the per-group help texts of pelmix-cli into one file.
file(WRITE ${OUT} "")
foreach(f ${INPUTS})
  file(READ ${f} text)
  file(APPEND ${OUT} "${text}\n")
endforeach()
