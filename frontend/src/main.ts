import { boot } from './startup/boot'
import './styles/tokens.css'
import './styles/base.css'

void boot()
