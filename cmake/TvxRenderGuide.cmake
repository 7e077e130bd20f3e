# Renders a Markdown guide into one HTML page for the release ZIP, so that a
# double-click on Windows shows it: cmark-gfm (GitHub's CommonMark library,
# from Debian; its table extension for the guide's tables) writes the HTML,
# and each picture the guide shows goes inside the page as a data: URI.
# Run at install time with tvx_cmark, tvx_markdown and tvx_html set.
execute_process(COMMAND ${tvx_cmark} --extension table --to html ${tvx_markdown}
  OUTPUT_VARIABLE body RESULT_VARIABLE rendered ERROR_VARIABLE error)
if(NOT rendered EQUAL 0)
  message(FATAL_ERROR "${tvx_cmark} could not render ${tvx_markdown}: ${error}")
endif()

get_filename_component(folder ${tvx_markdown} DIRECTORY)
string(REGEX MATCHALL "<img src=\"[^\"]*\"" pictures "${body}")
list(REMOVE_DUPLICATES pictures)
foreach(picture IN LISTS pictures)
  string(REGEX REPLACE "^<img src=\"(.*)\"$" "\\1" name "${picture}")
  if(NOT name MATCHES "^[A-Za-z0-9_-]+\\.png$" OR NOT EXISTS "${folder}/${name}")
    message(FATAL_ERROR "${tvx_markdown} shows \"${name}\", which is no PNG file beside it")
  endif()
  execute_process(COMMAND base64 -w 0 "${folder}/${name}" OUTPUT_VARIABLE encoded
    COMMAND_ERROR_IS_FATAL ANY)
  string(REPLACE "${picture}" "<img src=\"data:image/png;base64,${encoded}\"" body "${body}")
endforeach()

string(REGEX MATCH "<h1>([^<]*)</h1>" heading "${body}")
set(title "${CMAKE_MATCH_1}")
file(WRITE "${tvx_html}" "<!DOCTYPE html>
<html lang=\"en\">
<head>
<meta charset=\"utf-8\">
<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">
<title>${title}</title>
<style>
body { font-family: \"Segoe UI\", Arial, sans-serif; line-height: 1.5; max-width: 50em;
       margin: 2em auto; padding: 0 1em; color: #1f1f1f; }
table { border-collapse: collapse; margin: 1em 0; }
th, td { border: 1px solid #c8c8c8; padding: 0.3em 0.6em; text-align: left; vertical-align: top; }
code { background: #f2f2f2; padding: 0 0.2em; }
pre { background: #f2f2f2; padding: 0.6em; overflow-x: auto; }
img { max-width: 100%; }
</style>
</head>
<body>
${body}</body>
</html>
")
