import { boot } from './boot'
import './styles/tokens.css'
import './styles/base.css'

void boot()
