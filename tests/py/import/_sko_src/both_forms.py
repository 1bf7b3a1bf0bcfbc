# Source of lib/both_forms.sko; lib/both_forms.py beside it is the one imported.
form = 'compiled'
