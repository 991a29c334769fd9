# zsh -f zsh_complete.zsh SETUP LINE
# Types LINE into an interactive zsh on a pseudo-terminal, after running SETUP there, presses Tab
# once and prints the command line as it then stands, between "<<" and ">>". This is the real
# line editor and completion system at work, not a copy of their rules.
zmodload zsh/zpty || exit 9
setup=$1 line=$2
zpty -b shell zsh -f -i
zpty -w shell "PS1='' PROMPT_EOL_MARK=''; unsetopt beep; $setup"
# Ctrl-X prints the line being edited. The markers are split by quotes where typed, so that the
# terminal's echo of these lines never looks like the answer.
zpty -w shell '__print_buffer() { print -r -- "<""<${BUFFER}>"">" }; zle -N __print_buffer; bindkey "^X" __print_buffer'
zpty -w shell 'print -r -- SET''UP-DONE'
zpty -r shell out '*SETUP-DONE*' || exit 8
zpty -w -n shell "$line"$'\t\x18'
zpty -r shell out '*<<*>>*' || exit 7
print -r -- "<<${${out##*<<}%%>>*}>>"
zpty -d shell
